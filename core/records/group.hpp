#pragma once
// A group's description: the plaintext of a sealed group card and the shape of
// a `groups` row (the lists are JSON text there).
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct Group {
  std::string id;
  std::string name;
  std::string description;
  std::string avatar_cid;
  Bytes creator_peer_id;
  std::int64_t created_at = 0;
  std::vector<std::string> topic_ids;
  std::vector<std::string> tags;
  std::uint32_t member_count = 0;
  std::string creator_name;
  /// The instant the id was made from, in nanoseconds since 1970, and the name it was made from
  /// (a card may rename the group since): with `creator_peer_id` they let anyone check the id,
  /// which no member can forge (core/groups/group_creator.hpp). 0 and empty in groups made
  /// before they were carried; older programs skip both fields.
  std::int64_t created_at_ns = 0;
  std::string name_at_creation;

  bool operator==(const Group&) const = default;
};

Bytes encode_group(const Group& group);
RecordResult<Group> decode_group(ByteView input);

}  // namespace corvetail::core
