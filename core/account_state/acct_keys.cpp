/*
 * Builds the text keys of the account state, reads ids back out of them and converts the few
 * values that have a fixed byte layout. The builders join a prefix and ids without checking them,
 * while the parsers check the form and answer none on a mismatch. Parsed ids are views into the
 * key passed in, so that key's text must outlive them. The encoders and decoders for counters and
 * group keys are pairs and must change together.
 */
#include "core/account_state/acct_keys.hpp"

#include <algorithm>

#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kHexIdDigits = 32;
constexpr std::size_t kSlugMaxChars = 128;

bool is_slug_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A key equal to the bare prefix gives none, so "inv/" alone is not read as an invitation with an
// empty id.
std::optional<std::string_view> non_empty_rest(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix) || key.size() == prefix.size()) return std::nullopt;
  return key.substr(prefix.size());
}

// Splits at the first "/": both parts non-empty, the second without "/".
std::optional<std::pair<std::string_view, std::string_view>> split_two_ids(std::string_view rest) {
  // "a/b" gives "a" and "b"; "/b", "a/" and "a/b/c" give none.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const auto second = rest.substr(slash + 1);
  if (second.empty() || second.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, slash), second};
}

std::string_view acct_key_trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // The search from the end cannot fail here, since `first` has already found a character that is
  // not blank.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

bool is_hex_id(std::string_view text) {
  return text.size() == kHexIdDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_slug_id(std::string_view text) {
  return !text.empty() && text.size() <= kSlugMaxChars && std::all_of(text.begin(), text.end(), is_slug_char);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one character. The limit is on characters and not on bytes, and empty text passes.
bool fits_128_chars(std::string_view text) {
  const auto scalars = std::count_if(text.begin(), text.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return scalars <= static_cast<std::ptrdiff_t>(kSlugMaxChars);
}

std::string acct_family_key(std::string_view prefix, std::string_view id) {
  std::string key(prefix);
  key += id;
  return key;
}

std::string link_key(const LinkToken& token) { return acct_family_key(acct_prefix::link, hex_encode(token)); }

std::string vault_member_key(std::string_view cid, std::string_view album_id) {
  return acct_family_key(acct_prefix::vault_member, std::string(cid) + "/" + std::string(album_id));
}

std::string block_key(ByteView peer) { return acct_family_key(acct_prefix::block, hex_encode(peer)); }

std::string msgdel_key(std::string_view group_id, std::string_view message_id) {
  return acct_family_key(acct_prefix::withdrawn, std::string(group_id) + "/" + std::string(message_id));
}

std::optional<std::string_view> strip_hex_id_prefix(std::string_view key, std::string_view prefix) {
  // The prefix test must come first: `substr` throws when its start lies past the end of a shorter
  // key.
  if (!key.starts_with(prefix) || !is_hex_id(key.substr(prefix.size()))) return std::nullopt;
  return key.substr(prefix.size());
}

std::optional<LinkToken> parse_link_key(std::string_view key) {
  const auto digits = strip_hex_id_prefix(key, acct_prefix::link);
  if (!digits) return std::nullopt;
  // The prefix check has admitted exactly 32 hexadecimal digits, so the decoded bytes number 16
  // and fill the token exactly.
  const auto bytes = hex_decode(*digits);
  LinkToken token{};
  std::copy(bytes->begin(), bytes->end(), token.begin());
  return token;
}

std::optional<std::pair<std::string_view, std::string_view>> parse_vault_member_key(std::string_view key) {
  const auto rest = non_empty_rest(key, acct_prefix::vault_member);
  if (!rest) return std::nullopt;
  auto ids = split_two_ids(*rest);
  // A slug cannot contain "/", so splitting at the first slash finds the same boundary that
  // `vault_member_key` wrote. The album id is held only to the rules of the split.
  if (!ids || !is_slug_id(ids->first)) return std::nullopt;
  return ids;
}

// Neither id is checked for its character set here; a caller that needs a hexadecimal group id
// must test it.
std::optional<std::pair<std::string_view, std::string_view>> parse_msgdel_key(std::string_view key) {
  if (!key.starts_with(acct_prefix::withdrawn)) return std::nullopt;
  return split_two_ids(key.substr(acct_prefix::withdrawn.size()));
}

std::optional<std::string_view> strip_inv_prefix(std::string_view key) {
  return non_empty_rest(key, acct_prefix::invitation);
}
std::optional<std::string_view> strip_block_prefix(std::string_view key) { return non_empty_rest(key, acct_prefix::block); }
std::optional<std::string_view> strip_disc_prefix(std::string_view key) {
  return non_empty_rest(key, acct_prefix::discarded);
}

Bytes encode_counter_value(std::int64_t number) {
  Bytes value(8);
  const auto bits = static_cast<std::uint64_t>(number);
  // The highest byte goes first: 258 becomes six zero bytes, then 1 and 2, and -1 becomes eight
  // bytes of 0xFF. The unsigned copy keeps the shifts free of sign extension.
  for (std::size_t i = 0; i < 8; ++i) value[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  return value;
}

std::optional<std::int64_t> decode_counter_value(ByteView value) {
  if (value.size() != 8) return std::nullopt;
  std::uint64_t bits = 0;
  for (const auto byte : value) bits = (bits << 8) | byte;
  return static_cast<std::int64_t>(bits);
}

Bytes encode_group_key_value(std::uint32_t version, std::span<const std::uint8_t, 32> key) {
  // Version 0 is raised to 1 before writing, so 0 and 1 encode alike.
  const std::uint32_t written = std::max<std::uint32_t>(version, 1);
  Bytes value = {static_cast<std::uint8_t>(written >> 24), static_cast<std::uint8_t>(written >> 16),
                 static_cast<std::uint8_t>(written >> 8), static_cast<std::uint8_t>(written)};
  append(value, key);
  return value;
}

std::optional<GroupKeyValue> decode_group_key_value(ByteView value) {
  // Four version bytes plus 32 key bytes; any other length is refused before the fixed offsets
  // below are read. A stored version of 0 is returned as 0, since the raising to 1 happens only
  // when encoding.
  if (value.size() != 36) return std::nullopt;
  GroupKeyValue decoded;
  decoded.version = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                    (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
  std::copy(value.begin() + 4, value.end(), decoded.key.begin());
  return decoded;
}

// Anything but "true" turns the value to "0", including empty text and "TRUE".
Bytes content_filter_value(std::string_view setting) { return to_bytes(acct_key_trim(setting) == "true" ? "1" : "0"); }

// The default is the opposite of the content filter's: empty or unknown text gives "1".
Bytes allow_from_groups_value(std::string_view setting) { return to_bytes(acct_key_trim(setting) == "0" ? "0" : "1"); }

}  // namespace corvetail::core
