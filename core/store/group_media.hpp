#pragma once
// The media a group's messages name: how many photos and videos each group carries, and which
// objects belong to one group alone (so deleting that group may delete their files).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct GroupMediaCounts {
  std::uint64_t images = 0;
  std::uint64_t videos = 0;
  bool operator==(const GroupMediaCounts&) const = default;
};

/// Per group, the messages with a media content id whose type is an image or a video.
Result<std::map<std::string, GroupMediaCounts>> list_group_media_counts(SqliteStore& store);

/// The distinct non-empty media content ids of the group's messages that no message of another
/// group and no vault file names.
Result<std::vector<std::string>> list_media_only_in_group(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
