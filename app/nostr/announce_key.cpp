#include "app/nostr/announce_key.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>

#include "core/crypto/sha256.hpp"

namespace corvetail::app::nostr {
namespace {

// 23 text bytes and a zero byte. Changing it would leave an earlier announcement standing.
constexpr char kDomain[24] = "crvt3-nostr-announce-v1";
static_assert(sizeof kDomain == 24 && kDomain[23] == '\0');

std::once_flag slot_filled;
std::optional<NostrKeys>& slot() {
  static std::optional<NostrKeys> keys;
  return keys;
}

}  // namespace

std::optional<NostrKeys> derive_announce_key(std::span<const std::uint8_t, 32> device_secret) {
  std::array<std::uint8_t, 57> message{};
  std::memcpy(message.data(), kDomain, sizeof kDomain);
  std::memcpy(message.data() + 24, device_secret.data(), 32);
  std::optional<NostrKeys> keys;
  for (unsigned counter = 0; counter < 256 && !keys; ++counter) {
    message[56] = static_cast<std::uint8_t>(counter);
    auto candidate = core::sha256(message);
    if (is_valid_secret(candidate)) {
      auto made = NostrKeys::from_secret(candidate);
      if (made) keys.emplace(std::move(*made));
    }
    sodium_memzero(candidate.data(), candidate.size());
  }
  sodium_memzero(message.data(), message.size());
  return keys;
}

bool fill_announce_key_slot(NostrKeys keys) {
  bool filled = false;
  std::call_once(slot_filled, [&] {
    slot().emplace(std::move(keys));
    filled = true;
  });
  return filled;
}

const NostrKeys* announce_key_slot() { return slot() ? &*slot() : nullptr; }

}  // namespace corvetail::app::nostr
