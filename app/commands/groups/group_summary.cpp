/*
 * Makes the summary of a group just entered and writes summaries as JSON. The object form wraps
 * the bare members, so a record that extends a summary shares the same names and order.
 */
#include "app/commands/groups/group_summary.hpp"

#include "core/identity/display_name.hpp"

namespace corvetail::app {

// Photo, video, message and unread figures keep their zero defaults; the member count comes from
// the record.
GroupSummary fresh_group_summary(const core::Group& group, bool is_creator) {
  GroupSummary summary;
  summary.id = group.id;
  summary.name = group.name;
  summary.description = group.description;
  summary.is_current = true;
  summary.is_creator = is_creator;
  summary.member_count = group.member_count;
  summary.creator_name = group.creator_name;
  summary.created_at = group.created_at;
  summary.tags = group.tags;
  return summary;
}

void write_value(JsonWriter& writer, const GroupSummary& summary) {
  writer.begin_object();
  write_group_summary_members(writer, summary);
  writer.end_object();
}

// The caller must already have opened an object. A field added to GroupSummary reaches the
// interface only when it is also written here.
void write_group_summary_members(JsonWriter& writer, const GroupSummary& summary) {
  writer.member("id", summary.id);
  writer.member("name", summary.name);
  writer.member("description", summary.description);
  writer.member("message_count", summary.message_count);
  writer.member("total_size", summary.total_size);
  writer.member("is_current", summary.is_current);
  writer.member("is_creator", summary.is_creator);
  writer.member("member_count", summary.member_count);
  writer.member("photo_count", summary.photo_count);
  writer.member("video_count", summary.video_count);
  writer.member("media_unseen", summary.media_unseen);
  // Names are cleaned only on writing; the summary itself keeps them as stored. The same holds for
  // the last sender, but not for the message text.
  writer.member("creator_name", core::clean_display_name(summary.creator_name));
  writer.member("created_at", summary.created_at);
  writer.member("tags", summary.tags);
  writer.member("last_msg_at", summary.last_msg_at);
  writer.member("last_msg_sender", core::clean_display_name(summary.last_msg_sender));
  writer.member("last_msg_text", summary.last_msg_text);
  writer.member("last_msg_media", summary.last_msg_media);
  writer.member("last_msg_own", summary.last_msg_own);
  writer.member("unread_count", summary.unread_count);
}

}  // namespace corvetail::app
