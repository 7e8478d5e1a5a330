// The reading of a recipient's 1,216-byte X-Wing key, which comes from other people's
// delivery records and chat requests: nothing may crash, and a key that parses keeps its bytes
// and can be sealed to unless its X25519 part is weak.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/inbox_item.hpp"
#include "core/crypto/xwing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  const corvetail::ByteView input(data, size);
  const auto key = XWingPublicKey::parse(input);
  if (!key) return 0;
  if (!std::equal(input.begin(), input.end(), key->bytes().begin(), key->bytes().end())) std::abort();
  std::array<std::uint8_t, kXWingEncapsulationSeedSize> seed{};
  seed.fill(0x42);
  if (xwing_encapsulate(*key, seed).has_value() == key->has_weak_x25519_part()) std::abort();
  const auto item = seal_inbox_item(1, inbox_item_tag::request, input, {});
  if (item.has_value() == key->has_weak_x25519_part()) std::abort();
  return 0;
}
