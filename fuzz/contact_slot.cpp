// The contact-slot opener on any bytes, under one fixed group key, member and address: nothing
// may crash, and no input opens, since no seal under that key is known to the fuzzer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/pchat_contact_slot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  static const std::array<std::uint8_t, 32> group_key = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                         7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  static const corvetail::Bytes member(38, 0x21);
  if (open_contact_slot(group_key, member, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY", corvetail::ByteView(data, size))) {
    std::abort();
  }
  return 0;
}
