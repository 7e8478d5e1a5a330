#pragma once
// The protocol-buffer records that the account state's families carry (proto3 rules: a plain
// field is written only when it is not its default, an optional one whenever present; unknown
// fields are skipped; any decoding error makes the whole value unreadable). Lengths in
// characters count Unicode scalar values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records/pchat_record_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// "grp/": state 1 member, 2 left. A left record carries its state alone.
struct GroupV1 {
  std::uint32_t state = 0;
  std::string name;         ///< at most 256 characters
  std::string description;  ///< at most 1,000 characters
  std::int64_t created_at = 0;
  Bytes creator_peer_id;     ///< at most 64 bytes
  std::string creator_name;  ///< at most 64 characters
  std::string avatar_cid;    ///< empty or a slug id
  std::vector<std::string> tags;  ///< at most 16, each at most 64 characters
  /// The instant and the name the group's id was made from, which prove its creator to a device
  /// restored from the phrase (core/groups/group_creator.hpp); 0 and empty when unknown.
  std::int64_t created_at_ns = 0;
  std::string name_at_creation;  ///< at most 256 characters

  bool operator==(const GroupV1&) const = default;
};
inline constexpr std::uint32_t kGroupMember = 1;
inline constexpr std::uint32_t kGroupLeft = 2;

bool validate_group(const GroupV1& group);
/// Cuts a record built from the store to the bounds; a member record then always validates. A
/// name at creation too long for its bound cannot be cut without losing what it proves: it goes,
/// with its instant.
GroupV1 normalize_group(GroupV1 group);
PchatResult<Bytes> encode_group_v1(const GroupV1& group);
/// BadFormat when unreadable or out of bounds; a left record comes back emptied.
PchatResult<GroupV1> decode_group_v1(ByteView value);

/// "chat/".
struct ChatV1 {
  Bytes chat_key;  ///< exactly 32 bytes
  std::uint32_t key_version = 0;
  Bytes peer;         ///< 1 to 64 bytes
  Bytes peer_pseudo;  ///< at most 64 bytes
  std::string name;   ///< at most 64 characters
  std::uint32_t state = 0;  ///< 1 waiting for the peer's accept, 2 active
  std::int64_t created_at = 0;
  std::uint32_t via = 0;  ///< 1 a shared group, 2 a chat link
  bool verified = false;
  bool created_by_me = false;
  std::string via_group_id;    ///< empty or a group id
  std::string via_group_name;  ///< at most 128 characters

  bool operator==(const ChatV1&) const = default;
};
bool validate_chat(const ChatV1& chat);
/// Cuts the texts and drops a malformed group id; the key, peer, state and via stay.
ChatV1 normalize_chat(ChatV1 chat);
PchatResult<Bytes> encode_chat(const ChatV1& chat);
std::optional<ChatV1> decode_chat(ByteView value);

/// "lnk/". `given` (field 7) came after the others: a device of an earlier version reads the
/// record without it and, rewriting it as used or revoked, drops it, when it no longer matters.
struct ChatLinkV1 {
  std::uint32_t n = 0;
  std::uint32_t kind = 0;  ///< 1 single use, 2 permanent
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  bool used = false;
  bool revoked = false;
  bool given = false;  ///< copied or shared from one of the account's devices

  bool operator==(const ChatLinkV1&) const = default;
};
/// None for a kind other than 1 or 2.
std::optional<Bytes> encode_link(const ChatLinkV1& link);
std::optional<ChatLinkV1> decode_link(ByteView value);

/// "vault/file/".
struct VaultFileV1 {
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
  std::int64_t added_at = 0;
  std::string origin_group_id;
  bool is_own_media = false;
  std::int64_t media_ts = 0;
  std::string key_hex;
  std::string plain_sha256;
  std::uint32_t scheme = 0;
  Bytes thumb;  ///< at most 16,384 bytes
  bool derived = false;
  std::string thumb_cid;
  std::string thumb_key;

  bool operator==(const VaultFileV1&) const = default;
};
inline constexpr std::size_t kVaultThumbMaxBytes = 16'384;
/// TooLarge when the inline thumbnail is over 16,384 bytes.
PchatResult<Bytes> encode_vault_file(const VaultFileV1& file);
std::optional<VaultFileV1> decode_vault_file(ByteView value);

/// "vault/album/".
struct VaultAlbumV1 {
  std::string name;
  std::int64_t created_at = 0;
  std::string parent_id;
  std::string live_kind;  ///< "own", "foreign" or empty
  std::string live_pubkey;
  std::string live_d;
  std::int64_t live_ver = 0;
  std::string live_cid;
  std::int64_t live_ts = 0;
  std::string live_origin_group;
  std::string manifest_key;  ///< own live albums only

  bool operator==(const VaultAlbumV1&) const = default;
};
Bytes encode_album(const VaultAlbumV1& album);
std::optional<VaultAlbumV1> decode_album(ByteView value);

/// "inv/": the columns of a saved invitation; the nullable ones are optional.
struct InvitationV1 {
  std::string name;
  std::string description;
  std::string key_hex;
  std::uint32_t key_version = 0;
  std::string signed_by;
  std::int64_t timestamp = 0;
  std::string signature;
  std::int64_t added_at = 0;
  std::optional<std::string> creator;
  std::optional<std::int64_t> created_at;
  std::optional<std::uint32_t> members;
  std::optional<std::uint32_t> videos;
  std::optional<std::uint32_t> photos;

  bool operator==(const InvitationV1&) const = default;
};
Bytes encode_invitation(const InvitationV1& invitation);
std::optional<InvitationV1> decode_invitation(ByteView value);

/// "block/".
struct BlockedV1 {
  std::string name;
  std::int64_t blocked_at = 0;

  bool operator==(const BlockedV1&) const = default;
};
Bytes encode_blocked(const BlockedV1& blocked);
std::optional<BlockedV1> decode_blocked(ByteView value);

/// "msgdel/": the withdrawn message's media, or empty.
struct MessageDeletedV1 {
  std::string media_cid;

  bool operator==(const MessageDeletedV1&) const = default;
};
Bytes encode_message_deleted(const MessageDeletedV1& deleted);
std::optional<MessageDeletedV1> decode_message_deleted(ByteView value);

}  // namespace corvetail::core
