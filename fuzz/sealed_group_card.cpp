// Fuzzes the sealed group card reader: a card that decodes must encode back to a card that
// decodes the same, and opening it with a fixed key must not fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/node/sealed_group_card.hpp"

using namespace corvetail;
using namespace corvetail::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  auto card = decode_sealed_group_card(input);
  if (!card) return 0;
  if (decode_sealed_group_card(encode_sealed_group_card(*card)) != card) std::abort();
  GroupKeyBytes key{};
  (void)open_sealed_group_card(*card, key);
  (void)is_group_card_record(card->group_id, input);
  (void)decode_and_open_group_card(input, key);
  return 0;
}
