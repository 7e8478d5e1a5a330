// The legacy index opener on any bytes, under the index key of one fixed identity: nothing may
// crash. The seed corpus holds an index really sealed under that key, so mutations reach the
// record decoder behind the seal.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/crypto/legacy_index_seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  static const IndexKeys keys = [] {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(0x42);
    return derive_index_keys(PchatSecret(secret));
  }();
  (void)open_legacy_index(keys, corvetail::ByteView(data, size));
  return 0;
}
