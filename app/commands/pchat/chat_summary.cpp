/*
 * Builds a chat's summary by laying the chat row's facts over its group's summary, and writes the
 * result as a single JSON object.
 */
#include "app/commands/pchat/chat_summary.hpp"

#include "app/records/pchat_words.hpp"
#include "core/identity/json_peer_id.hpp"

namespace corvetail::app {

ChatSummary chat_summary(const core::DirectChatRow& chat, GroupSummary group) {
  ChatSummary summary;
  // The chat row wins over the group record for these fields, while the other figures, such as the
  // last message time, stay as counted.
  group.id = chat.chat_id;
  group.name = chat.name;
  group.description.clear();
  group.is_creator = chat.created_by_me;
  group.member_count = 2;
  group.tags.clear();
  summary.group = std::move(group);
  summary.peer_id = core::peer_id_text_or_empty(chat.peer);
  summary.state = chat_state_word(chat.state);
  summary.verified = chat.verified;
  summary.via = chat_origin_word(chat.via);
  summary.via_group_name = chat.via_group_name;
  return summary;
}

void write_value(JsonWriter& writer, const ChatSummary& summary) {
  writer.begin_object();
  // The group's members go straight into the chat's object, not into a nested one, so a name added
  // below must not repeat one of theirs.
  write_group_summary_members(writer, summary.group);
  writer.member("peer_id", summary.peer_id);
  writer.member("state", summary.state);
  writer.member("verified", summary.verified);
  writer.member("via", summary.via);
  writer.member("via_group_name", summary.via_group_name);
  writer.end_object();
}

}  // namespace corvetail::app
