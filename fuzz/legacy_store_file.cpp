// Parses arbitrary bytes as a legacy store file: must never crash or over-allocate.
#include <cstddef>
#include <cstdint>

#include "core/store/sqlite/legacy_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)corvetail::core::parse_legacy_store_file(corvetail::ByteView(data, size));
  return 0;
}
