#pragma once
// Gossip topic names: one topic per group, and one for the public group directory.
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::core {

inline constexpr std::string_view kGroupTopicPrefix = "crvt3/group/";
inline constexpr std::string_view kDirectoryTopic = "crvt3/directory";

inline std::string group_topic(std::string_view group_id) { return std::string(kGroupTopicPrefix) + std::string(group_id); }

inline std::string directory_topic() { return std::string(kDirectoryTopic); }

/// The group id of a group topic (possibly empty), or nothing for any other topic.
inline std::optional<std::string> group_id_from_topic(std::string_view topic) {
  if (!topic.starts_with(kGroupTopicPrefix)) return std::nullopt;
  return std::string(topic.substr(kGroupTopicPrefix.size()));
}

}  // namespace corvetail::core
