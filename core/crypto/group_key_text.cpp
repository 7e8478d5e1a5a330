/*
 * Converts a group key between its raw bytes and hexadecimal text.
 */
#include "core/crypto/group_key_text.hpp"

#include <sodium.h>

#include <algorithm>

#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {

std::optional<GroupKeyBytes> parse_group_key(std::string_view key_hex) {
  auto bytes = hex_decode(trim_white_space(key_hex));
  if (!bytes || bytes->size() != kGroupKeySize) {
    // Decoded bytes of the wrong length may still be key material, so they are wiped before being
    // dropped.
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    return std::nullopt;
  }
  GroupKeyBytes key{};
  std::ranges::copy(*bytes, key.begin());
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

std::string group_key_text(const GroupKeyBytes& key) { return hex_encode(key); }

}  // namespace corvetail::core
