/*
 * Encodes and decodes the account state's records as protocol buffers. Each record type has a
 * writer that lists its field numbers and a reader that switches on the same numbers; the public
 * functions pass them to pb::encode and pb::decode. Groups, chats and links are checked both
 * before encoding and after decoding, while normalize_group and normalize_chat are separate steps
 * to run first when a record may exceed the bounds. Decoders answer none on failure, except
 * decode_group_v1, which gives BadFormat.
 */
#include "core/account_state/acct_values.hpp"

#include <algorithm>

#include "core/account_state/acct_keys.hpp"
#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

std::size_t acct_scalar_count(std::string_view text) {
  // Bytes of the form 10xxxxxx continue a character in UTF-8, so counting the others counts
  // characters: "é" is C3 A9 and counts as one.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool acct_fits_chars(std::string_view text, std::size_t limit) { return acct_scalar_count(text) <= limit; }

// The cut has to count characters as acct_scalar_count does, or a text cut to a limit could still
// fail the check against that limit.
std::string acct_cut_chars(std::string_view text, std::size_t limit) { return std::string(utf8_first_chars(text, limit)); }

// The same 64 bits go out as an unsigned number: -1 becomes 2^64 − 1, and invitation_field reads
// it as an int64, which is -1 again.
std::optional<std::uint64_t> widened(const std::optional<std::int64_t>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

// Reads an optional field: present, even with its default, once it appears.
template <class T, class Read>
pb::Status read_optional(std::optional<T>& out, Read read) {
  T value{};
  auto status = read(value);
  // Set whatever the status says, so a field sent as 0 or empty comes out present; the status is
  // passed on, so a failed read still counts as one. A field that comes twice keeps its last
  // value, as each read starts from a fresh one.
  out = value;
  return status;
}

// Folds every decoding error into none and checks no bounds; decode_chat and decode_link run their
// own checks on the result.
template <class T, class OnField>
std::optional<T> decode_or_none(ByteView value, std::string_view record, OnField on_field) {
  auto decoded = pb::decode<T>(value, record, on_field);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// GroupV1
constexpr auto group_fields = [](auto& out, const GroupV1& g) {
  // The field numbers are the stored format: group_field must read each one into the same member,
  // and giving a number a new meaning would misread values already stored. The other writers and
  // readers pair up in the same way.
  out.uint32(1, g.state);
  // A left group ends here, so its value is the two bytes 08 02 whatever the other members hold.
  if (g.state == kGroupLeft) return;
  out.string(2, g.name);
  out.string(3, g.description);
  out.int64(4, g.created_at);
  out.bytes(5, g.creator_peer_id);
  out.string(6, g.creator_name);
  out.string(7, g.avatar_cid);
  out.strings(8, g.tags);
  out.int64(9, g.created_at_ns);
  out.string(10, g.name_at_creation);
};

// The state is not heeded while reading, so a left record that carries more fields still fills
// them; decode_group_v1 drops them afterwards.
pb::Status group_field(pb::Field& f, GroupV1& g) {
  switch (f.number()) {
    case 1: return f.uint32("state", g.state);
    case 2: return f.string("name", g.name);
    case 3: return f.string("description", g.description);
    case 4: return f.int64("created_at", g.created_at);
    case 5: return f.bytes("creator_peer_id", g.creator_peer_id);
    case 6: return f.string("creator_name", g.creator_name);
    case 7: return f.string("avatar_cid", g.avatar_cid);
    case 8: return f.strings("tags", g.tags);
    case 9: return f.int64("created_at_ns", g.created_at_ns);
    case 10: return f.string("name_at_creation", g.name_at_creation);
    default: return f.skip();
  }
}

// ChatV1
constexpr auto chat_fields = [](auto& out, const ChatV1& c) {
  out.bytes(1, c.chat_key);
  out.uint32(2, c.key_version);
  out.bytes(3, c.peer);
  out.bytes(4, c.peer_pseudo);
  out.string(5, c.name);
  out.uint32(6, c.state);
  out.int64(7, c.created_at);
  out.uint32(8, c.via);
  out.boolean(9, c.verified);
  out.boolean(10, c.created_by_me);
  out.string(11, c.via_group_id);
  out.string(12, c.via_group_name);
};

pb::Status chat_field(pb::Field& f, ChatV1& c) {
  switch (f.number()) {
    case 1: return f.bytes("chat_key", c.chat_key);
    case 2: return f.uint32("key_version", c.key_version);
    case 3: return f.bytes("peer", c.peer);
    case 4: return f.bytes("peer_pseudo", c.peer_pseudo);
    case 5: return f.string("name", c.name);
    // A value without this field leaves the state at 0, which validate_chat refuses; the same goes
    // for via.
    case 6: return f.uint32("state", c.state);
    case 7: return f.int64("created_at", c.created_at);
    case 8: return f.uint32("via", c.via);
    case 9: return f.boolean("verified", c.verified);
    case 10: return f.boolean("created_by_me", c.created_by_me);
    case 11: return f.string("via_group_id", c.via_group_id);
    case 12: return f.string("via_group_name", c.via_group_name);
    default: return f.skip();
  }
}

// ChatLinkV1
constexpr auto link_fields = [](auto& out, const ChatLinkV1& l) {
  out.uint32(1, l.n);
  out.uint32(2, l.kind);
  out.int64(3, l.created_at);
  out.int64(4, l.expires_at);
  out.boolean(5, l.used);
  out.boolean(6, l.revoked);
  out.boolean(7, l.given);
};

pb::Status link_field(pb::Field& f, ChatLinkV1& l) {
  switch (f.number()) {
    case 1: return f.uint32("n", l.n);
    case 2: return f.uint32("kind", l.kind);
    case 3: return f.int64("created_at", l.created_at);
    case 4: return f.int64("expires_at", l.expires_at);
    case 5: return f.boolean("used", l.used);
    case 6: return f.boolean("revoked", l.revoked);
    case 7: return f.boolean("given", l.given);
    default: return f.skip();
  }
}

// 0 is what an absent field leaves behind, so a link without its kind is refused too.
bool acct_link_kind_known(std::uint32_t kind) { return kind == 1 || kind == 2; }

// VaultFileV1
constexpr auto vault_file_fields = [](auto& out, const VaultFileV1& v) {
  out.string(1, v.filename);
  out.string(2, v.mime_type);
  out.int64(3, v.size);
  out.int64(4, v.added_at);
  out.string(5, v.origin_group_id);
  out.boolean(6, v.is_own_media);
  out.int64(7, v.media_ts);
  out.string(8, v.key_hex);
  out.string(9, v.plain_sha256);
  out.uint32(10, v.scheme);
  // The thumbnail travels inside the value and adds its full size to the record and so to its
  // page; encode_vault_file limits it before this runs.
  out.bytes(11, v.thumb);
  out.boolean(12, v.derived);
  out.string(13, v.thumb_cid);
  out.string(14, v.thumb_key);
};

// A field added to vault_file_fields without a case here would be skipped on reading, and then
// lost when the decoded record is written again.
pb::Status vault_file_field(pb::Field& f, VaultFileV1& v) {
  switch (f.number()) {
    case 1: return f.string("filename", v.filename);
    case 2: return f.string("mime_type", v.mime_type);
    case 3: return f.int64("size", v.size);
    case 4: return f.int64("added_at", v.added_at);
    case 5: return f.string("origin_group_id", v.origin_group_id);
    case 6: return f.boolean("is_own_media", v.is_own_media);
    case 7: return f.int64("media_ts", v.media_ts);
    case 8: return f.string("key_hex", v.key_hex);
    case 9: return f.string("plain_sha256", v.plain_sha256);
    case 10: return f.uint32("scheme", v.scheme);
    case 11: return f.bytes("thumb", v.thumb);
    case 12: return f.boolean("derived", v.derived);
    case 13: return f.string("thumb_cid", v.thumb_cid);
    case 14: return f.string("thumb_key", v.thumb_key);
    default: return f.skip();
  }
}

// VaultAlbumV1
constexpr auto album_fields = [](auto& out, const VaultAlbumV1& a) {
  // Empty texts and zeros take no bytes, so an album with just a name and a creation time carries
  // two fields and the others come back as defaults.
  out.string(1, a.name);
  out.int64(2, a.created_at);
  out.string(3, a.parent_id);
  out.string(4, a.live_kind);
  out.string(5, a.live_pubkey);
  out.string(6, a.live_d);
  out.int64(7, a.live_ver);
  out.string(8, a.live_cid);
  out.int64(9, a.live_ts);
  out.string(10, a.live_origin_group);
  out.string(11, a.manifest_key);
};

pb::Status album_field(pb::Field& f, VaultAlbumV1& a) {
  switch (f.number()) {
    case 1: return f.string("name", a.name);
    case 2: return f.int64("created_at", a.created_at);
    case 3: return f.string("parent_id", a.parent_id);
    case 4: return f.string("live_kind", a.live_kind);
    case 5: return f.string("live_pubkey", a.live_pubkey);
    case 6: return f.string("live_d", a.live_d);
    case 7: return f.int64("live_ver", a.live_ver);
    case 8: return f.string("live_cid", a.live_cid);
    case 9: return f.int64("live_ts", a.live_ts);
    case 10: return f.string("live_origin_group", a.live_origin_group);
    case 11: return f.string("manifest_key", a.manifest_key);
    default: return f.skip();
  }
}

// InvitationV1
constexpr auto invitation_fields = [](auto& out, const InvitationV1& i) {
  out.string(1, i.name);
  out.string(2, i.description);
  out.string(3, i.key_hex);
  out.uint32(4, i.key_version);
  out.string(5, i.signed_by);
  out.int64(6, i.timestamp);
  out.string(7, i.signature);
  out.int64(8, i.added_at);
  // From here on presence itself is kept: a members count of 0 is written and comes back as 0,
  // while an unset one writes nothing and comes back unset. A plain field such as key_version
  // cannot tell the two apart.
  out.optional_string(9, i.creator);
  out.optional_uint64(10, widened(i.created_at));
  // Widening a 32-bit count to 64 bits leaves its varint bytes the same, so invitation_field can
  // read it as a uint32.
  out.optional_uint64(11, i.members);
  out.optional_uint64(12, i.videos);
  out.optional_uint64(13, i.photos);
};

pb::Status invitation_field(pb::Field& f, InvitationV1& i) {
  switch (f.number()) {
    case 1: return f.string("name", i.name);
    case 2: return f.string("description", i.description);
    case 3: return f.string("key_hex", i.key_hex);
    case 4: return f.uint32("key_version", i.key_version);
    case 5: return f.string("signed_by", i.signed_by);
    case 6: return f.int64("timestamp", i.timestamp);
    case 7: return f.string("signature", i.signature);
    case 8: return f.int64("added_at", i.added_at);
    case 9: return read_optional(i.creator, [&](std::string& v) { return f.string("creator", v); });
    case 10: return read_optional(i.created_at, [&](std::int64_t& v) { return f.int64("created_at", v); });
    case 11: return read_optional(i.members, [&](std::uint32_t& v) { return f.uint32("members", v); });
    case 12: return read_optional(i.videos, [&](std::uint32_t& v) { return f.uint32("videos", v); });
    case 13: return read_optional(i.photos, [&](std::uint32_t& v) { return f.uint32("photos", v); });
    default: return f.skip();
  }
}

// BlockedV1, MessageDeletedV1
constexpr auto blocked_fields = [](auto& out, const BlockedV1& b) {
  // The name "Al" with blocked_at 5 becomes 0A 02 41 6C 10 05: tag, length, text, tag, number.
  out.string(1, b.name);
  out.int64(2, b.blocked_at);
};

pb::Status blocked_field(pb::Field& f, BlockedV1& b) {
  switch (f.number()) {
    case 1: return f.string("name", b.name);
    case 2: return f.int64("blocked_at", b.blocked_at);
    default: return f.skip();
  }
}

// With an empty media_cid nothing is written, so the whole value is zero bytes long, which is a
// valid message in protocol buffers.
constexpr auto message_deleted_fields = [](auto& out, const MessageDeletedV1& m) { out.string(1, m.media_cid); };

pb::Status message_deleted_field(pb::Field& f, MessageDeletedV1& m) {
  switch (f.number()) {
    case 1: return f.string("media_cid", m.media_cid);
    default: return f.skip();
  }
}

}  // namespace

// A left group passes with any contents, since encoding writes its state alone. For a member the
// texts are bounded in characters but the peer id in bytes. State 0, the default of an absent
// field, is refused.
bool validate_group(const GroupV1& group) {
  if (group.state == kGroupLeft) return true;
  if (group.state != kGroupMember) return false;
  return acct_fits_chars(group.name, 256) && acct_fits_chars(group.description, 1'000) &&
         group.creator_peer_id.size() <= 64 && acct_fits_chars(group.creator_name, 64) &&
         (group.avatar_cid.empty() || is_slug_id(group.avatar_cid)) && acct_fits_chars(group.name_at_creation, 256) &&
         group.tags.size() <= 16 &&
         std::all_of(group.tags.begin(), group.tags.end(), [](const std::string& tag) { return acct_fits_chars(tag, 64); });
}

// Works on its own copy and leaves the state alone, so a state other than 1 or 2 still fails
// validate_group afterwards.
GroupV1 normalize_group(GroupV1 group) {
  group.name = acct_cut_chars(group.name, 256);
  group.description = acct_cut_chars(group.description, 1'000);
  // Cleared, not cut: a shortened id would be a different id.
  if (group.creator_peer_id.size() > 64) group.creator_peer_id.clear();
  group.creator_name = acct_cut_chars(group.creator_name, 64);
  if (!is_slug_id(group.avatar_cid)) group.avatar_cid.clear();
  if (!acct_fits_chars(group.name_at_creation, 256)) {
    group.name_at_creation.clear();
    group.created_at_ns = 0;
  }
  // The first 16 tags stay, so 20 tags lose the last four; each one left is then cut on its own.
  if (group.tags.size() > 16) group.tags.resize(16);
  for (auto& tag : group.tags) tag = acct_cut_chars(tag, 64);
  return group;
}

PchatResult<Bytes> encode_group_v1(const GroupV1& group) {
  // Refuses instead of repairing: a member's name of 257 characters gives BadFormat unless
  // normalize_group ran first.
  if (!validate_group(group)) return tl::unexpected(RecordError::BadFormat);
  return pb::encode(group, group_fields);
}

PchatResult<GroupV1> decode_group_v1(ByteView value) {
  auto group = pb::decode<GroupV1>(value, "GroupV1", group_field);
  if (!group || !validate_group(*group)) return tl::unexpected(RecordError::BadFormat);
  // Starting from a fresh record drops whatever else the bytes carried, so any two decoded left
  // records compare equal.
  if (group->state == kGroupLeft) {
    GroupV1 left;
    left.state = kGroupLeft;
    return left;
  }
  return std::move(*group);
}

bool validate_chat(const ChatV1& chat) {
  return chat.chat_key.size() == 32 && !chat.peer.empty() && chat.peer.size() <= 64 && chat.peer_pseudo.size() <= 64 &&
         acct_fits_chars(chat.name, 64) && (chat.state == 1 || chat.state == 2) && (chat.via == 1 || chat.via == 2) &&
         (chat.via_group_id.empty() || is_hex_id(chat.via_group_id)) && acct_fits_chars(chat.via_group_name, 128);
}

// Nothing here can supply a 32-byte key, a peer, or a valid state or via, so a normalized chat can
// still be refused by encode_chat.
ChatV1 normalize_chat(ChatV1 chat) {
  if (chat.peer_pseudo.size() > 64) chat.peer_pseudo.clear();
  chat.name = acct_cut_chars(chat.name, 64);
  // validate_chat accepts an empty group id, so clearing a malformed one is enough to let the chat
  // pass.
  if (!is_hex_id(chat.via_group_id)) chat.via_group_id.clear();
  chat.via_group_name = acct_cut_chars(chat.via_group_name, 128);
  return chat;
}

PchatResult<Bytes> encode_chat(const ChatV1& chat) {
  if (!validate_chat(chat)) return tl::unexpected(RecordError::BadFormat);
  return pb::encode(chat, chat_fields);
}

std::optional<ChatV1> decode_chat(ByteView value) {
  auto chat = decode_or_none<ChatV1>(value, "ChatV1", chat_field);
  // The same check as on writing, so a caller that gets a chat can rely on a 32-byte key and on
  // state and via each being 1 or 2.
  if (!chat || !validate_chat(*chat)) return std::nullopt;
  return chat;
}

// Only the kind is checked; n, the times and the flags are written as they are.
std::optional<Bytes> encode_link(const ChatLinkV1& link) {
  if (!acct_link_kind_known(link.kind)) return std::nullopt;
  return pb::encode(link, link_fields);
}

std::optional<ChatLinkV1> decode_link(ByteView value) {
  auto link = decode_or_none<ChatLinkV1>(value, "ChatLinkV1", link_field);
  if (!link || !acct_link_kind_known(link->kind)) return std::nullopt;
  return link;
}

PchatResult<Bytes> encode_vault_file(const VaultFileV1& file) {
  // Exactly 16,384 bytes pass; 16,385 give TooLarge before anything is encoded.
  if (file.thumb.size() > kVaultThumbMaxBytes) return tl::unexpected(RecordError::TooLarge);
  return pb::encode(file, vault_file_fields);
}

std::optional<VaultFileV1> decode_vault_file(ByteView value) {
  return decode_or_none<VaultFileV1>(value, "VaultFileV1", vault_file_field);
}

// Takes any contents and has no way to report a refusal; a bound added here would need a result
// type that can carry one, as encode_vault_file has.
Bytes encode_album(const VaultAlbumV1& album) { return pb::encode(album, album_fields); }
std::optional<VaultAlbumV1> decode_album(ByteView value) {
  return decode_or_none<VaultAlbumV1>(value, "VaultAlbumV1", album_field);
}

Bytes encode_invitation(const InvitationV1& invitation) { return pb::encode(invitation, invitation_fields); }
// Optional members whose field was absent come back unset, so encoding the result again keeps them
// absent.
std::optional<InvitationV1> decode_invitation(ByteView value) {
  return decode_or_none<InvitationV1>(value, "InvitationV1", invitation_field);
}

Bytes encode_blocked(const BlockedV1& blocked) { return pb::encode(blocked, blocked_fields); }
std::optional<BlockedV1> decode_blocked(ByteView value) {
  return decode_or_none<BlockedV1>(value, "BlockedV1", blocked_field);
}

Bytes encode_message_deleted(const MessageDeletedV1& deleted) { return pb::encode(deleted, message_deleted_fields); }
std::optional<MessageDeletedV1> decode_message_deleted(ByteView value) {
  return decode_or_none<MessageDeletedV1>(value, "MessageDeletedV1", message_deleted_field);
}

}  // namespace corvetail::core
