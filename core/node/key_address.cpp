/*
 * Turns a public key into a short text address, and reads a setting strictly, so that leftover
 * characters make it absent.
 */
#include "core/node/key_address.hpp"

#include <charconv>

#include "core/crypto/sha256.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {

std::string sha256_base64_of_key(const std::array<std::uint8_t, 32>& key) {
  auto digest = sha256(key);
  // Base64 turns 3 bytes into 4 characters, so 24 bytes fill 32 exactly.
  return base64url_encode(ByteView(digest.data(), 24));
}

std::optional<std::uint64_t> parse_optional_u64(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto digits = trim_white_space(*text);
  // std::from_chars takes no plus sign; "+7" gives 7, while "++7" fails the digit check.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace corvetail::core
