// The inbox item opener on any bytes, under one fixed inbox key: nothing may crash, and an
// item that opens must hold exactly its length less the header and the tag. The seed corpus
// holds items really sealed to that key, so mutations start from ones that open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/inbox_item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  static const XWingSecretKey key = [] {
    std::array<std::uint8_t, kXWingSeedSize> seed{};
    seed.fill(0x11);
    return XWingSecretKey::from_seed(seed);
  }();
  const auto opened = open_inbox_item(key, corvetail::ByteView(data, size));
  if (opened && opened->record.size() + kInboxItemMinBytes != size) std::abort();
  return 0;
}
