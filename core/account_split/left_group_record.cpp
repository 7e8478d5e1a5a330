/*
 * Decodes a group record field by field just to learn its state; the other fields are read for
 * their type and then dropped.
 */
#include "core/account_split/left_group_record.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "p2p/protobuf/reader.hpp"

namespace corvetail::core {
namespace {

namespace pb = p2p::protobuf;

// The fields are read with their types so that a value of the wrong shape does not decode.
struct GroupRecordShape {
  // Stays 0 when the record carries no state field, which then counts as not left.
  std::uint32_t state = 0;
  // Fields 2, 3, 6 and 7 all land here, each overwriting the one before, so the final content
  // means nothing.
  std::string text;
  Bytes creator;
  std::int64_t created_at = 0;
  std::vector<std::string> tags;
};

pb::Status group_field(pb::Field& field, GroupRecordShape& group) {
  switch (field.number()) {
    case 1: return field.uint32("state", group.state);
    case 2: return field.string("name", group.text);
    case 3: return field.string("description", group.text);
    case 4: return field.int64("created_at", group.created_at);
    case 5: return field.bytes("creator_peer_id", group.creator);
    case 6: return field.string("creator_name", group.text);
    case 7: return field.string("avatar_cid", group.text);
    case 8: return field.strings("tags", group.tags);
    default: return field.skip();
  }
}

}  // namespace

bool is_left_group_record(ByteView value) {
  auto group = pb::decode<GroupRecordShape>(value, "GroupV1", group_field);
  return group && group->state == 2;
}

}  // namespace corvetail::core
