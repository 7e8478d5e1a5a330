#include "app/dispatch/command_tables.hpp"

#include "app/commands/groups/group_commands.hpp"
#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/media/media_send_commands.hpp"
#include "app/commands/media/media_server_commands.hpp"
#include "app/commands/media/media_upkeep_commands.hpp"
#include "app/commands/messages/message_commands.hpp"
#include "app/commands/network/network_commands.hpp"
#include "app/commands/storage/storage_commands.hpp"
#include "app/commands/system/system_commands.hpp"

namespace corvetail::app {

std::vector<std::span<const CommandEntry>> all_command_tables() {
  return {
      system_commands(),
      group_commands(),
      identity_commands(),
      message_commands(),
      network_commands(),
      storage_commands(),
      media_server_commands(),
      media_upkeep_commands(),
      media_send_commands(),
  };
}

}  // namespace corvetail::app
