/*
 * Checks the encoders and decoders of the account's stored records. First, each reference case
 * from a JSON file is encoded from its named fields and must give the reference bytes, which must
 * also survive decoding and encoding again. The other tests probe the limits of each record one
 * edit at a time, using a small valid record as the base. Three operations have to agree there:
 * validation, encoding, which refuses what validation refuses, and normalisation, which turns an
 * oversized record into a valid one. The last test feeds malformed bytes to the decoders.
 */
#include "core/account_state/acct_values.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

using nlohmann::json;

// A field absent from the JSON has its protobuf default, here no bytes; the helpers below treat
// absence in the same way.
Bytes hex_bytes(const json& fields, const char* name) {
  return fields.contains(name) ? *hex_decode(fields[name].get<std::string>()) : Bytes{};
}
std::string text(const json& fields, const char* name) { return fields.value(name, std::string()); }
// The number is stored as a decimal string, which keeps the full 64-bit range that a JSON number
// may lose.
std::int64_t int64(const json& fields, const char* name) {
  return fields.contains(name) ? std::stoll(fields[name].get<std::string>()) : 0;
}
template <class T>
T number(const json& fields, const char* name) {
  // T{} gives 0 for the numbers and false for the flags.
  return fields.value(name, T{});
}

// Our encoding of the fields that protobufjs encoded, by record name.
Bytes encode_from_fields(const std::string& record, const json& f) {
  // The fields are given by position, so their order must follow the struct. The result is
  // dereferenced because this encoder can refuse a record, which means that the reference cases
  // have to be valid ones.
  if (record == "GroupV1") {
    return *encode_group_v1(GroupV1{number<std::uint32_t>(f, "state"), text(f, "name"), text(f, "description"),
                                    int64(f, "created_at"), hex_bytes(f, "creator_peer_id"), text(f, "creator_name"),
                                    text(f, "avatar_cid"), f.value("tags", std::vector<std::string>{}),
                                    int64(f, "created_at_ns"), text(f, "name_at_creation")});
  }
  if (record == "ChatV1") {
    return *encode_chat(ChatV1{hex_bytes(f, "chat_key"), number<std::uint32_t>(f, "key_version"), hex_bytes(f, "peer"),
                               hex_bytes(f, "peer_pseudo"), text(f, "name"), number<std::uint32_t>(f, "state"),
                               int64(f, "created_at"), number<std::uint32_t>(f, "via"), number<bool>(f, "verified"),
                               number<bool>(f, "created_by_me"), text(f, "via_group_id"), text(f, "via_group_name")});
  }
  if (record == "ChatLinkV1") {
    return *encode_link(ChatLinkV1{number<std::uint32_t>(f, "n"), number<std::uint32_t>(f, "kind"),
                                   int64(f, "created_at"), int64(f, "expires_at"), number<bool>(f, "used"),
                                   number<bool>(f, "revoked"), number<bool>(f, "given")});
  }
  if (record == "VaultFileV1") {
    return *encode_vault_file(VaultFileV1{
        text(f, "filename"), text(f, "mime_type"), int64(f, "size"), int64(f, "added_at"), text(f, "origin_group_id"),
        number<bool>(f, "is_own_media"), int64(f, "media_ts"), text(f, "key_hex"), text(f, "plain_sha256"),
        number<std::uint32_t>(f, "scheme"), hex_bytes(f, "thumb"), number<bool>(f, "derived"), text(f, "thumb_cid"),
        text(f, "thumb_key")});
  }
  // The album encoder returns plain bytes and has no error to report, so nothing is dereferenced
  // here; the same holds for invitations, blocks and deleted messages.
  if (record == "VaultAlbumV1") {
    return encode_album(VaultAlbumV1{text(f, "name"), int64(f, "created_at"), text(f, "parent_id"),
                                     text(f, "live_kind"), text(f, "live_pubkey"), text(f, "live_d"),
                                     int64(f, "live_ver"), text(f, "live_cid"), int64(f, "live_ts"),
                                     text(f, "live_origin_group"), text(f, "manifest_key")});
  }
  if (record == "InvitationV1") {
    // Filled field by field, because some fields are optional and must stay unset when the JSON
    // lacks them.
    InvitationV1 i;
    i.name = text(f, "name");
    i.description = text(f, "description");
    i.key_hex = text(f, "key_hex");
    i.key_version = number<std::uint32_t>(f, "key_version");
    i.signed_by = text(f, "signed_by");
    i.timestamp = int64(f, "timestamp");
    i.signature = text(f, "signature");
    i.added_at = int64(f, "added_at");
    // From here on presence itself is encoded: a count of 0 is written and an unset one is not, so
    // a default must not be filled in.
    if (f.contains("creator")) i.creator = text(f, "creator");
    if (f.contains("created_at")) i.created_at = int64(f, "created_at");
    if (f.contains("members")) i.members = number<std::uint32_t>(f, "members");
    if (f.contains("videos")) i.videos = number<std::uint32_t>(f, "videos");
    if (f.contains("photos")) i.photos = number<std::uint32_t>(f, "photos");
    return encode_invitation(i);
  }
  if (record == "BlockedV1") return encode_blocked(BlockedV1{text(f, "name"), int64(f, "blocked_at")});
  if (record == "MessageDeletedV1") return encode_message_deleted(MessageDeletedV1{text(f, "media_cid")});
  // Records a failure and goes on with no bytes, so that a new record name in the file cannot pass
  // unnoticed.
  ADD_FAILURE() << "unknown record " << record;
  return {};
}

// Decoding the reference bytes and encoding again gives them back: the decoder reads every
// field the reference wrote.
Bytes decode_and_encode(const std::string& record, ByteView bytes) {
  // The inner dereference takes the decoded record and the outer one its new encoding; both need
  // reference bytes that are valid for the named record.
  if (record == "GroupV1") return *encode_group_v1(*decode_group_v1(bytes));
  if (record == "ChatV1") return *encode_chat(*decode_chat(bytes));
  if (record == "ChatLinkV1") return *encode_link(*decode_link(bytes));
  if (record == "VaultFileV1") return *encode_vault_file(*decode_vault_file(bytes));
  if (record == "VaultAlbumV1") return encode_album(*decode_album(bytes));
  if (record == "InvitationV1") return encode_invitation(*decode_invitation(bytes));
  if (record == "BlockedV1") return encode_blocked(*decode_blocked(bytes));
  // Reached for MessageDeletedV1. A name that is not known has already failed the test in
  // encode_from_fields.
  return encode_message_deleted(*decode_message_deleted(bytes));
}

TEST(AcctValuesTest, EveryRecordEncodesAsProtobufjsDoesAndDecodesBack) {
  std::ifstream file(support::source_root() + "/tests/data/account_state/value_records.json");
  ASSERT_TRUE(file) << "tests/data/account_state/value_records.json is missing";
  const auto cases = json::parse(file);
  // Without this, an empty list would pass with nothing compared.
  ASSERT_FALSE(cases.empty());
  for (const auto& entry : cases) {
    const auto record = entry["record"].get<std::string>();
    const auto expected = *hex_decode(entry["hex"].get<std::string>());
    // Compared as hex so that a mismatch prints readable bytes, with the whole case beside it.
    EXPECT_EQ(hex_encode(encode_from_fields(record, entry["fields"])), hex_encode(expected)) << entry.dump();
    EXPECT_EQ(hex_encode(decode_and_encode(record, expected)), hex_encode(expected)) << entry.dump();
  }
}

// The smallest valid group. A state is needed because the encoder refuses 0.
GroupV1 member() {
  GroupV1 g;
  g.state = kGroupMember;
  return g;
}

TEST(AcctValuesTest, GroupBoundsAndNormalisation) {
  GroupV1 left;
  left.state = kGroupLeft;
  left.name = std::string(300, 'n');
  left.tags.assign(40, "t");
  // A group that was left keeps its state and nothing else: 08 is the tag of field 1 and 02 the
  // value. The name of 300 characters and the 40 tags are dropped, so they cause no error either.
  EXPECT_EQ(*encode_group_v1(left), (Bytes{0x08, 0x02}));
  GroupV1 emptied;
  emptied.state = kGroupLeft;
  EXPECT_EQ(*decode_group_v1(*encode_group_v1(left)), emptied);

  // The encoder and the decoder must refuse the same states. The two bytes are a whole record that
  // holds the state alone.
  for (std::uint32_t state : {0u, 3u}) {
    GroupV1 g = member();
    g.state = state;
    EXPECT_EQ(encode_group_v1(g).error(), RecordError::BadFormat) << state;
    EXPECT_EQ(decode_group_v1(Bytes{0x08, static_cast<std::uint8_t>(state)}).error(), RecordError::BadFormat) << state;
  }

  struct Bound {
    const char* name;
    // A lambda without captures converts to this function pointer, so each row can carry its own
    // edit.
    void (*edit)(GroupV1&);
    bool valid;
  };
  // Most limits are tested on both sides, such as 16 tags accepted and 17 refused, so a limit that
  // shifts by one fails a named row.
  const Bound bounds[] = {
      {"256 two-byte characters", [](GroupV1& g) {
         // The name is 512 bytes long and still valid, because the limit of 256 counts characters.
         for (int i = 0; i < 256; ++i) g.name += "ñ";
       }, true},
      {"257 characters", [](GroupV1& g) { g.name = std::string(257, 'a'); }, false},
      {"1,000-character description", [](GroupV1& g) { g.description = std::string(1000, 'd'); }, true},
      {"1,001-character description", [](GroupV1& g) { g.description = std::string(1001, 'd'); }, false},
      {"64-byte creator", [](GroupV1& g) { g.creator_peer_id = Bytes(64); }, true},
      {"65-byte creator", [](GroupV1& g) { g.creator_peer_id = Bytes(65); }, false},
      {"65-character creator name", [](GroupV1& g) { g.creator_name = std::string(65, 'c'); }, false},
      {"128 slug avatar", [](GroupV1& g) { g.avatar_cid = std::string(128, 'a'); }, true},
      {"129 slug avatar", [](GroupV1& g) { g.avatar_cid = std::string(129, 'a'); }, false},
      {"avatar with a dot", [](GroupV1& g) { g.avatar_cid = "a.b"; }, false},
      {"16 tags of 64", [](GroupV1& g) { g.tags.assign(16, std::string(64, 't')); }, true},
      {"17 tags", [](GroupV1& g) { g.tags.assign(17, "t"); }, false},
      {"a 65-character tag", [](GroupV1& g) { g.tags = {std::string(65, 't')}; }, false},
      {"a name at creation of 256 characters", [](GroupV1& g) { g.name_at_creation = std::string(256, 'a'); }, true},
      {"a name at creation of 257 characters", [](GroupV1& g) { g.name_at_creation = std::string(257, 'a'); }, false},
  };
  for (const auto& bound : bounds) {
    // Each row starts from a fresh group, so one edit cannot hide or cause the failure of another.
    GroupV1 g = member();
    bound.edit(g);
    EXPECT_EQ(validate_group(g), bound.valid) << bound.name;
    EXPECT_EQ(encode_group_v1(g).has_value(), bound.valid) << bound.name;
    // Normalising must give a valid group for every row, including those that were valid before.
    EXPECT_TRUE(validate_group(normalize_group(g))) << bound.name;
  }

  GroupV1 wide = member();
  // Both limits are broken at once: 17 tags of 70 characters come back as 16 tags of 64.
  wide.tags.assign(17, std::string(70, 't'));
  wide.avatar_cid = std::string(129, 'a');
  wide.name = std::string(300, 'n');
  const GroupV1 cut = normalize_group(wide);
  EXPECT_EQ(cut.tags, std::vector<std::string>(16, std::string(64, 't')));
  // The avatar id is emptied, not shortened, since a shortened id would no longer be the same id.
  EXPECT_TRUE(cut.avatar_cid.empty());
  EXPECT_EQ(cut.name.size(), 256u);

  // A name at creation cut short would prove nothing: too long, it goes with its instant.
  GroupV1 long_origin = member();
  long_origin.name_at_creation = std::string(300, 'n');
  long_origin.created_at_ns = 5;
  const GroupV1 dropped = normalize_group(long_origin);
  EXPECT_TRUE(dropped.name_at_creation.empty());
  EXPECT_EQ(dropped.created_at_ns, 0);
}

ChatV1 valid_chat() {
  // Given by position: a 32-byte key of version 1, a one-byte peer, no pseudonym, the name, state
  // 2, creation time 0 and via 1, with the flags and the group fields unset.
  return ChatV1{Bytes(32, 1), 1, Bytes{1}, {}, "Bea", 2, 0, 1, false, false, "", ""};
}

TEST(AcctValuesTest, ChatBoundsAndNormalisation) {
  struct Bound {
    const char* name;
    void (*edit)(ChatV1&);
    bool valid;
  };
  // The key must have exactly 32 bytes and the peer between 1 and 64. A group id needs lower-case
  // hex digits, though it may also be empty, as it is in the base chat.
  const Bound bounds[] = {
      {"31-byte key", [](ChatV1& c) { c.chat_key = Bytes(31); }, false},
      {"33-byte key", [](ChatV1& c) { c.chat_key = Bytes(33); }, false},
      {"empty peer", [](ChatV1& c) { c.peer.clear(); }, false},
      {"64-byte peer", [](ChatV1& c) { c.peer = Bytes(64, 1); }, true},
      {"65-byte peer", [](ChatV1& c) { c.peer = Bytes(65, 1); }, false},
      {"65-byte pseudonym", [](ChatV1& c) { c.peer_pseudo = Bytes(65, 1); }, false},
      {"state 0", [](ChatV1& c) { c.state = 0; }, false},
      {"state 3", [](ChatV1& c) { c.state = 3; }, false},
      {"via 3", [](ChatV1& c) { c.via = 3; }, false},
      {"lower-case group id", [](ChatV1& c) { c.via_group_id = std::string(32, 'a'); }, true},
      {"upper-case group id", [](ChatV1& c) { c.via_group_id = std::string(32, 'A'); }, false},
      {"129-character group name", [](ChatV1& c) { c.via_group_name = std::string(129, 'g'); }, false},
      {"65-character name", [](ChatV1& c) { c.name = std::string(65, 'n'); }, false},
  };
  for (const auto& bound : bounds) {
    ChatV1 c = valid_chat();
    bound.edit(c);
    EXPECT_EQ(validate_chat(c), bound.valid) << bound.name;
    // Encoding must refuse exactly the chats that validation refuses, so an invalid one cannot be
    // written.
    EXPECT_EQ(encode_chat(c).has_value(), bound.valid) << bound.name;
  }
  // The decoder checks the same rules on bytes that another writer made: a valid chat's
  // encoding with its 32-byte key cut to 31 or grown to 33.
  for (const std::size_t key_size : {31u, 33u}) {
    // The bytes are put together by hand, since encode_chat refuses a key of this size. 0a is the
    // tag of field 1, and the length follows it.
    Bytes bytes = {0x0a, static_cast<std::uint8_t>(key_size)};
    append(bytes, Bytes(key_size, 1));
    // The remaining fields of the chat: 1a 01 01 is the one-byte peer, 30 02 the state and 40 01
    // the via value.
    bytes.insert(bytes.end(), {0x1a, 0x01, 0x01, 0x30, 0x02, 0x40, 0x01});
    EXPECT_FALSE(decode_chat(bytes)) << key_size;
    bytes[1] = 32;
    bytes.erase(bytes.begin() + 2 + 32, bytes.begin() + 2 + key_size);
    if (key_size == 33) {
      EXPECT_TRUE(decode_chat(bytes));
    }
  }

  ChatV1 messy = valid_chat();
  messy.via_group_id = std::string(32, 'A');
  messy.name = std::string(70, 'n');
  messy.peer_pseudo = Bytes(65, 1);
  // A name that is too long is cut to 64 characters, while a group id or pseudonym that breaks its
  // rule is emptied.
  const ChatV1 cut = normalize_chat(messy);
  EXPECT_TRUE(cut.via_group_id.empty());
  EXPECT_EQ(cut.name.size(), 64u);
  EXPECT_TRUE(cut.peer_pseudo.empty());
  EXPECT_TRUE(validate_chat(cut));
}

TEST(AcctValuesTest, LinksVaultFilesAndInvitationsKeepTheirRules) {
  ChatLinkV1 link{.n = 7, .kind = 3};
  EXPECT_FALSE(encode_link(link));
  // 08 07 sets n to 7 and 10 03 sets the kind to 3. The next line changes only the kind, to 2, so
  // it is the kind that is refused here.
  EXPECT_FALSE(decode_link(Bytes{0x08, 0x07, 0x10, 0x03}));
  EXPECT_TRUE(decode_link(Bytes{0x08, 0x07, 0x10, 0x02}));

  VaultFileV1 file;
  // A thumbnail of exactly the largest size is accepted; one byte more gives TooLarge, where the
  // bad group states above give BadFormat.
  file.thumb = Bytes(kVaultThumbMaxBytes, 1);
  EXPECT_TRUE(encode_vault_file(file));
  file.thumb.push_back(1);
  EXPECT_EQ(encode_vault_file(file).error(), RecordError::TooLarge);

  InvitationV1 invitation;
  invitation.members = 0;
  // 58 is the tag of field 11. The zero is written because the field is set, which keeps "no
  // members" apart from "not known".
  EXPECT_EQ(encode_invitation(invitation), (Bytes{0x58, 0x00}));
  EXPECT_EQ(decode_invitation(Bytes{0x58, 0x00})->members, 0u);
  EXPECT_TRUE(encode_invitation(InvitationV1{}).empty());
  // Empty input is a valid invitation with nothing set, so the member count stays absent and does
  // not become 0.
  EXPECT_FALSE(decode_invitation(Bytes{})->members);
}

TEST(AcctValuesTest, UnreadableValuesAreNeverUsedInPart) {
  // Field 1 with a length of one byte, and that byte, ff, cannot occur in UTF-8 text.
  const Bytes bad_utf8 = {0x0a, 0x01, 0xff};
  // The field announces five bytes but only one follows.
  const Bytes truncated = {0x0a, 0x05, 'a'};
  const Bytes wrong_wire_type = {0x0d, 0, 0, 0, 0};  // field 1 as fixed32
  for (const auto& bytes : {bad_utf8, truncated, wrong_wire_type}) {
    // One bad field makes the whole record unreadable: the decoders return no record, not one with
    // the fields read so far.
    EXPECT_FALSE(decode_album(bytes));
    EXPECT_FALSE(decode_blocked(bytes));
    EXPECT_FALSE(decode_message_deleted(bytes));
    EXPECT_FALSE(decode_vault_file(bytes));
    EXPECT_FALSE(decode_invitation(bytes));
  }
  // Field 2 comes first and is not known to this record. It is passed over by its length, and
  // field 1 after it is still read.
  EXPECT_EQ(decode_message_deleted(Bytes{0x12, 0x01, 'x', 0x0a, 0x01, 'm'})->media_cid, "m") << "unknown fields skipped";
}

}  // namespace
}  // namespace corvetail::core
