// Keys and values other peers offer to the node's record store.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/node/kad_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const corvetail::ByteView input(data, size);
  // The first byte splits the input into a key and a value.
  const std::size_t key_size = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
  const auto key = size == 0 ? input : input.subspan(1, key_size);
  const auto value = size == 0 ? input : input.subspan(1 + key_size);
  for (const bool provider : {true, false}) {
    // A recognised key is exactly its shape's prefix followed by the value found.
    auto match = corvetail::core::parse_kad_key(provider, key);
    if (match && std::string(match->shape->prefix) + match->value != corvetail::as_text(key)) std::abort();
  }
  (void)corvetail::core::kad_key_shape_filter(key);
  (void)corvetail::core::kad_group_card_filter(key, value);
  return 0;
}
