#pragma once
// One private chat as the chat list shows it: the group list's summary of the chat's group
// (figures counted exactly as for a group), then what only a chat has.
#include <string>

#include "app/commands/groups/group_summary.hpp"
#include "core/store/pchat_rows.hpp"

namespace corvetail::app {

struct ChatSummary {
  GroupSummary group;
  std::string peer_id;
  std::string state;
  bool verified = false;
  std::string via;
  std::string via_group_name;
  bool operator==(const ChatSummary&) const = default;
};

/// The chat's summary from its row and its group's summary: the chat's id and name, no
/// description or tags, two members, the user as creator when the user began.
ChatSummary chat_summary(const core::DirectChatRow& chat, GroupSummary group);

void write_value(JsonWriter& writer, const ChatSummary& summary);

}  // namespace corvetail::app
