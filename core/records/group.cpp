/*
 * Encodes and decodes a group as protobuf, one lambda writing the fields and one switch reading
 * them back, so a member added to one belongs in the other under the same number.
 */
#include "core/records/group.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

constexpr auto group_fields = [](auto& out, const Group& g) {
  out.string(1, g.id);
  out.string(2, g.name);
  out.string(3, g.description);
  out.string(4, g.avatar_cid);
  out.bytes(5, g.creator_peer_id);
  out.int64(6, g.created_at);
  // A protobuf repeated string is one wire entry per element: three topic ids make field 7 appear
  // three times.
  out.strings(7, g.topic_ids);
  out.strings(8, g.tags);
  out.uint32(9, g.member_count);
  out.string(10, g.creator_name);
  out.int64(11, g.created_at_ns);
  out.string(12, g.name_at_creation);
};

pb::Status group_field(pb::Field& f, Group& g) {
  switch (f.number()) {
    case 1: return f.string("id", g.id);
    case 2: return f.string("name", g.name);
    case 3: return f.string("description", g.description);
    case 4: return f.string("avatar_cid", g.avatar_cid);
    case 5: return f.bytes("creator_peer_id", g.creator_peer_id);
    case 6: return f.int64("created_at", g.created_at);
    case 7: return f.strings("topic_ids", g.topic_ids);
    case 8: return f.strings("tags", g.tags);
    case 9: return f.uint32("member_count", g.member_count);
    case 10: return f.string("creator_name", g.creator_name);
    case 11: return f.int64("created_at_ns", g.created_at_ns);
    case 12: return f.string("name_at_creation", g.name_at_creation);
    // A new member needs a fresh number: under a reused one, existing readers would take its bytes
    // for the old member instead of skipping them.
    default: return f.skip();
  }
}

}  // namespace

Bytes encode_group(const Group& group) { return pb::encode(group, group_fields); }

RecordResult<Group> decode_group(ByteView input) { return pb::decode<Group>(input, "Group", group_field); }

}  // namespace corvetail::core
