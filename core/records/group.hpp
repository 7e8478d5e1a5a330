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

  bool operator==(const Group&) const = default;
};

Bytes encode_group(const Group& group);
RecordResult<Group> decode_group(ByteView input);

}  // namespace corvetail::core
