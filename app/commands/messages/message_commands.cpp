/*
 * Pairs the name of each message command with the function that answers it, as one fixed table.
 */
#include "app/commands/messages/message_commands.hpp"

#include <array>

namespace corvetail::app {

std::span<const CommandEntry> message_commands() {
  // Static storage lets the returned span outlive this call; a plain local array would leave it
  // dangling. The size is deduced, so a new entry needs no count.
  static constexpr std::array kEntries{
      CommandEntry{"send_message", &send_message},
      CommandEntry{"get_messages", &get_messages},
      CommandEntry{"get_messages_before", &get_messages_before},
      CommandEntry{"like_message", &like_message},
      CommandEntry{"report_message", &report_message},
      CommandEntry{"get_messages_moderation", &get_messages_moderation},
      CommandEntry{"get_global_score", &get_global_score},
      CommandEntry{"get_peer_reputation", &get_peer_reputation},
      CommandEntry{"lookup_peer", &lookup_peer},
      CommandEntry{"get_composer_draft", &get_composer_draft},
      CommandEntry{"set_composer_draft", &set_composer_draft},
  };
  return kEntries;
}

}  // namespace corvetail::app
