#pragma once
// One group as the interface lists it. Counts are saturated into 32 bits where the interface
// reads 32-bit numbers.
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"
#include "core/records/group.hpp"

namespace corvetail::app {

struct GroupSummary {
  std::string id;
  std::string name;
  std::string description;
  std::uint64_t message_count = 0;
  std::uint64_t total_size = 0;
  bool is_current = false;
  bool is_creator = false;
  std::uint32_t member_count = 0;
  std::uint32_t photo_count = 0;
  std::uint32_t video_count = 0;
  std::uint32_t media_unseen = 0;
  std::string creator_name;
  std::int64_t created_at = 0;
  std::vector<std::string> tags;
  std::int64_t last_msg_at = 0;
  std::string last_msg_sender;
  std::string last_msg_text;
  std::string last_msg_media;
  bool last_msg_own = false;
  std::uint32_t unread_count = 0;
  bool operator==(const GroupSummary&) const = default;
};

/// The summary of a group just created or joined: open, with nothing counted yet.
GroupSummary fresh_group_summary(const core::Group& group, bool is_creator);

void write_value(JsonWriter& writer, const GroupSummary& summary);
/// The summary's members alone, in order, for a record that begins with them.
void write_group_summary_members(JsonWriter& writer, const GroupSummary& summary);

}  // namespace corvetail::app
