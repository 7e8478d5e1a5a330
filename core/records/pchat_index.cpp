/*
 * Decodes the stored private-chat index into an IndexV1, one protocol-buffer field at a time.
 * decode_index_v1 gives index_field to the generic reader, which calls it with a field and the
 * struct to fill. Plain values go straight into their member, while chats, groups, blocked peers
 * and link tokens go back through the reader with the callback of their own entry type. The
 * callbacks share no state beyond the struct being filled.
 */
#include "core/records/pchat_index.hpp"

#include "p2p/protobuf/reader.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

// The case numbers are the wire contract with indexes already stored: a member can be renamed
// freely, but a changed number would read old data into the wrong member. A field that does not
// occur leaves its member at the default in ChatEntry.
pb::Status chat_entry_field(pb::Field& f, ChatEntry& c) {
  switch (f.number()) {
    case 1: return f.bytes("chat_id", c.chat_id);
    case 2: return f.bytes("chat_key", c.chat_key);
    case 3: return f.uint32("key_version", c.key_version);
    case 4: return f.bytes("peer", c.peer);
    case 5: return f.bytes("peer_pseudo", c.peer_pseudo);
    case 6: return f.string("name", c.name);
    case 7: return f.uint32("state", c.state);
    case 8: return f.uint64("created_at", c.created_at);
    case 9: return f.uint32("via", c.via);
    case 10: return f.boolean("verified", c.verified);
    case 11: return f.boolean("created_by_me", c.created_by_me);
    case 12: return f.string("via_group_name", c.via_group_name);
    // An unknown number is stepped over, not refused, so extra fields alone do not make an entry
    // fail.
    default: return f.skip();
  }
}

pb::Status group_entry_field(pb::Field& f, GroupEntry& g) {
  switch (f.number()) {
    case 1: return f.string("id", g.id);
    case 2: return f.bytes("key", g.key);
    case 3: return f.uint32("key_version", g.key_version);
    case 4: return f.string("name", g.name);
    case 5: return f.string("description", g.description);
    case 6: return f.uint64("created_at", g.created_at);
    default: return f.skip();
  }
}

pb::Status blocked_entry_field(pb::Field& f, BlockedEntry& b) {
  switch (f.number()) {
    case 1: return f.bytes("peer", b.peer);
    case 2: return f.string("name", b.name);
    case 3: return f.uint64("blocked_at", b.blocked_at);
    default: return f.skip();
  }
}

pb::Status link_token_entry_field(pb::Field& f, LinkTokenEntry& t) {
  switch (f.number()) {
    case 1: return f.bytes("token", t.token);
    case 2: return f.uint32("kind", t.kind);
    case 3: return f.uint64("created_at", t.created_at);
    case 4: return f.uint64("expires_at", t.expires_at);
    case 5: return f.boolean("used", t.used);
    case 6: return f.uint32("n", t.n);
    case 7: return f.boolean("revoked", t.revoked);
    default: return f.skip();
  }
}

// A repeated field occurs once per entry: an index with three chats carries field 2 three times.
pb::Status index_field(pb::Field& f, IndexV1& i) {
  switch (f.number()) {
    case 1: return f.uint64("version", i.version);
    case 2: return f.messages("chats", "ChatEntry", i.chats, chat_entry_field);
    case 3: return f.messages("groups", "GroupEntry", i.groups, group_entry_field);
    case 4: return f.messages("blocked", "BlockedEntry", i.blocked, blocked_entry_field);
    case 5: return f.boolean("allow_from_groups", i.allow_from_groups);
    case 6: return f.uint32("inbox_epoch", i.inbox_epoch);
    case 7: return f.messages("link_tokens", "LinkTokenEntry", i.link_tokens, link_token_entry_field);
    case 8: return f.uint64("updated_at", i.updated_at);
    case 9: {
      Bytes padding;  // read for its wire type, then forgotten
      return f.bytes("padding", padding);
    }
    default: return f.skip();
  }
}

}  // namespace

// Checks the wire form only. Lengths, such as that of chat_id, and the value of version are handed
// on as read, for the caller to judge.
RecordResult<IndexV1> decode_index_v1(ByteView input) {
  return pb::decode<IndexV1>(input, "IndexV1", index_field);
}

}  // namespace corvetail::core
