#pragma once
// The media a group's messages name: how many photos and videos each group carries, and which
// objects belong to one group alone (so deleting that group may delete their files).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/chat_message.hpp"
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

struct MediaGroup {
  std::string group_id;
  std::string name;  // the directory's name, else the group's own, else the id
  bool operator==(const MediaGroup&) const = default;
};

/// The groups whose messages carry `media_cid`, each once, with its display name; no order.
Result<std::vector<MediaGroup>> list_media_group_names(SqliteStore& store, std::string_view media_cid);

/// The id of the group's oldest message carrying `media_cid` (ties: the smaller id); absent for
/// an empty media id.
Result<std::optional<std::string>> get_first_message_with_media(SqliteStore& store, std::string_view group_id,
                                                                std::string_view media_cid);

/// Any one message carrying `media_cid`, from any group.
Result<std::optional<ChatMessage>> find_message_by_media(SqliteStore& store, std::string_view media_cid);

}  // namespace corvetail::core
