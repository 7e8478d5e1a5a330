#pragma once
// The key space of the account state: how each family's key is formed from what the store
// holds, and read back. Ids in keys: group and chat ids and link tokens are 32 lower-case
// hexadecimal digits; media ids ("slug ids") 1 to 128 ASCII letters, digits, "-" or "_";
// album, message and proposal ids the store's own text, where the last part of a key holds
// no "/".
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

namespace acct_prefix {
inline constexpr std::string_view group = "grp/";
inline constexpr std::string_view group_key = "gkey/";
inline constexpr std::string_view left = "left/";
inline constexpr std::string_view chat = "chat/";
inline constexpr std::string_view link = "lnk/";
inline constexpr std::string_view vault = "vault/";
inline constexpr std::string_view vault_file = "vault/file/";
inline constexpr std::string_view vault_album = "vault/album/";
inline constexpr std::string_view vault_member = "vault/member/";
inline constexpr std::string_view invitation = "inv/";
inline constexpr std::string_view block = "block/";
inline constexpr std::string_view read = "read/";
inline constexpr std::string_view discarded = "mod/disc/";
inline constexpr std::string_view withdrawn = "msgdel/";
}  // namespace acct_prefix

namespace acct_key {
inline constexpr std::string_view content_filter = "mod/filter";
inline constexpr std::string_view inbox_epoch = "set/inbox_epoch";
inline constexpr std::string_view allow_from_groups = "set/allow_from_groups";
inline constexpr std::string_view profile_name = "profile/name";
}  // namespace acct_key

using LinkToken = std::array<std::uint8_t, 16>;

/// 32 lower-case hexadecimal digits (group and chat ids, link tokens in keys).
bool is_hex_id(std::string_view text);
/// 1 to 128 ASCII letters, digits, "-" or "_".
bool is_slug_id(std::string_view text);
/// At most 128 characters (Unicode scalar values).
bool fits_128_chars(std::string_view text);

/// The family's prefix followed by `id` ("grp/", "gkey/", "left/", "chat/", "vault/file/",
/// "vault/album/", "inv/", "read/", "mod/disc/"): the caller passes an id of the family's form.
std::string acct_family_key(std::string_view prefix, std::string_view id);
std::string link_key(const LinkToken& token);
std::string vault_member_key(std::string_view cid, std::string_view album_id);
/// "block/" and the peer's bytes in lower-case hexadecimal.
std::string block_key(ByteView peer);
std::string msgdel_key(std::string_view group_id, std::string_view message_id);

/// The rest after `prefix` when `key` starts with it and the rest is a hexadecimal id.
std::optional<std::string_view> strip_hex_id_prefix(std::string_view key, std::string_view prefix);
/// "lnk/" and exactly 32 lower-case hexadecimal digits.
std::optional<LinkToken> parse_link_key(std::string_view key);
/// (cid, album id): a slug cid, "/", a non-empty album id without "/".
std::optional<std::pair<std::string_view, std::string_view>> parse_vault_member_key(std::string_view key);
/// (group id, message id): both non-empty, the message id without "/".
std::optional<std::pair<std::string_view, std::string_view>> parse_msgdel_key(std::string_view key);
/// The non-empty rest after "inv/", "block/" or "mod/disc/".
std::optional<std::string_view> strip_inv_prefix(std::string_view key);
std::optional<std::string_view> strip_block_prefix(std::string_view key);
std::optional<std::string_view> strip_disc_prefix(std::string_view key);

// The values that are not records.

/// "read/" and "set/inbox_epoch": 8 bytes, big-endian two's complement.
Bytes encode_counter_value(std::int64_t number);
std::optional<std::int64_t> decode_counter_value(ByteView value);
/// "gkey/": the key version big-endian (0 written as 1), then the 32-byte group key.
Bytes encode_group_key_value(std::uint32_t version, std::span<const std::uint8_t, 32> key);
struct GroupKeyValue {
  std::uint32_t version = 0;
  std::array<std::uint8_t, 32> key{};
};
std::optional<GroupKeyValue> decode_group_key_value(ByteView value);
/// "mod/filter": "1" when the setting's trimmed text is "true"; "set/allow_from_groups": "0"
/// when the setting's trimmed text is exactly "0". Both one byte.
Bytes content_filter_value(std::string_view setting);
Bytes allow_from_groups_value(std::string_view setting);

}  // namespace corvetail::core
