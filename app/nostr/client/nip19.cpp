/*
 * Reads a public key written as hex or as an npub into its 32 bytes. parse_public_key_text strips
 * the URI scheme and chooses the form by length; decode_npub lets bech32_data check case, prefix,
 * alphabet and checksum, then regroups the 5-bit values into bytes. Every fault gives none,
 * without a reason.
 */
#include "app/nostr/client/nip19.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "p2p/util/hex.hpp"

namespace corvetail::app::nostr {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kGenerators[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};

// The BIP-173 checksum remainder, kept in 30 bits: each step shifts in one 5-bit value, and the
// five bits pushed out at the top select which generators are folded back in. A valid text leaves
// exactly 1.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  std::uint32_t check = 1;
  for (const auto value : values) {
    const auto top = check >> 25;
    check = ((check & 0x1ffffff) << 5) ^ value;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) check ^= kGenerators[i];
    }
  }
  return check;
}

/// The 5-bit groups of the data part, checksum verified and removed; none on any fault.
std::optional<std::vector<std::uint8_t>> bech32_data(std::string_view text, std::string_view prefix) {
  std::string lower(text);
  const bool has_upper = std::any_of(lower.begin(), lower.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  const bool has_lower = std::any_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (has_upper && has_lower) return std::nullopt;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto separator = lower.rfind('1');
  // Seven is the separator plus six checksum characters; a shorter tail would make the resize
  // below go under zero.
  if (separator == std::string::npos || lower.substr(0, separator) != prefix || lower.size() - separator < 7) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> values;
  // The prefix enters the checksum as high bits, a zero, then low five bits: 'n' (0x6e) gives 3 in
  // this loop and 14 in the next.
  for (const char c : prefix) values.push_back(static_cast<std::uint8_t>(c >> 5));
  values.push_back(0);
  for (const char c : prefix) values.push_back(static_cast<std::uint8_t>(c & 31));
  std::vector<std::uint8_t> data;
  for (const char c : std::string_view(lower).substr(separator + 1)) {
    const auto at = kCharset.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    data.push_back(static_cast<std::uint8_t>(at));
  }
  values.insert(values.end(), data.begin(), data.end());
  if (polymod(values) != 1) return std::nullopt;
  data.resize(data.size() - 6);
  return data;
}

}  // namespace

std::optional<XOnlyKey> decode_npub(std::string_view text) {
  const auto groups = bech32_data(text, "npub");
  if (!groups) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint32_t accumulator = 0;
  int bits = 0;
  // A key is 52 groups, 260 bits: 32 bytes and 4 padding bits. Bits shifted off the top of the
  // accumulator have already been written out.
  for (const auto group : *groups) {
    accumulator = (accumulator << 5) | group;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
    }
  }
  // Padding must be fewer than 5 bits, all zero.
  if (bits >= 5 || (accumulator & ((1u << bits) - 1)) != 0 || bytes.size() != 32) return std::nullopt;
  XOnlyKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::optional<XOnlyKey> parse_public_key_text(std::string_view text) {
  if (text.starts_with("nostr:")) text.remove_prefix(6);
  // Length alone tells the forms apart, as an npub of 32 bytes has 63 characters (5 + 52 + 6).
  if (text.size() == 64) {
    auto bytes = hex_decode(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    XOnlyKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
  }
  return decode_npub(text);
}

}  // namespace corvetail::app::nostr
