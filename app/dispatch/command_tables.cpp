/*
 * Collects the subsystems' command tables into one vector of spans, which the dispatcher's
 * constructor walks to fill its array of bodies. The order of the list has no effect there: a name
 * offered twice makes that constructor throw instead of letting one table override another.
 */
#include "app/dispatch/command_tables.hpp"

#include "app/commands/groups/group_commands.hpp"
#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/media/download_by_cid.hpp"
#include "app/commands/media/download_control_commands.hpp"
#include "app/commands/media/media_cleanup_commands.hpp"
#include "app/commands/media/media_group_lookup.hpp"
#include "app/commands/media/media_lookup_commands.hpp"
#include "app/commands/media/media_overview_commands.hpp"
#include "app/commands/media/media_send_commands.hpp"
#include "app/commands/media/on_demand_commands.hpp"
#include "app/commands/media/save_media_to_disk.hpp"
#include "app/commands/media/share_media_to_groups.hpp"
#include "app/commands/media/media_server_commands.hpp"
#include "app/commands/media/media_upkeep_commands.hpp"
#include "app/commands/messages/message_commands.hpp"
#include "app/commands/network/network_commands.hpp"
#include "app/commands/pchat/chat_commands.hpp"
#include "app/commands/pchat/link_commands.hpp"
#include "app/commands/pchat/people_commands.hpp"
#include "app/commands/pchat/request_commands.hpp"
#include "app/commands/pchat/inbox_commands.hpp"
#include "app/commands/roles/lethe_commands.hpp"
#include "app/commands/roles/nerve_commands.hpp"
#include "app/commands/safety/safety_commands.hpp"
#include "app/commands/storage/storage_commands.hpp"
#include "app/commands/system/system_commands.hpp"
#include "app/commands/vault/vault_commands.hpp"

namespace corvetail::app {

// Each element is only a view, so the entries must outlive the use of the returned vector. The
// dispatcher copies the bodies out while it is constructed and keeps no span, so the vector itself
// may be a temporary in that call.
std::vector<std::span<const CommandEntry>> all_command_tables() {
  // A table left out of this list still compiles; its commands then answer at run time as not
  // available yet, through unavailable_command.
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
      download_control_commands(),
      on_demand_commands(),
      media_lookup_commands(),
      media_overview_commands(),
      media_cleanup_commands(),
      media_group_commands(),
      save_media_commands(),
      share_media_commands(),
      download_by_cid_commands(),
      safety_commands(),
      vault_commands(),
      chat_commands(),
      pchat_link_commands(),
      pchat_people_commands(),
      pchat_inbox_commands(),
      pchat_request_commands(),
      lethe_commands(),
      nerve_commands(),
  };
}

}  // namespace corvetail::app
