/*
 * Lists the commands of this folder as pairs of interface name and body, and hands them out as a
 * view. Each name is spelled like the function it points to, and the rows stand in alphabetical
 * order. Nothing ties the table to the declarations: a body without a row still compiles but does
 * not appear among the entries.
 */
#include "app/commands/groups/group_commands.hpp"

#include <array>

#include "app/commands/groups/group_command_bodies.hpp"

namespace corvetail::app {

// The span only points at the entries and does not own them.
std::span<const CommandEntry> group_commands() {
  // Static storage is what keeps the returned span valid after the call; a plain local array would
  // be gone by then. The array takes its size from the rows, so adding one needs no count to be
  // changed, and constexpr has the table built at compile time, with no initialisation order to
  // mind.
  static constexpr std::array kCommands = {
      CommandEntry{"accept_deep_link_invitation", &accept_deep_link_invitation},
      CommandEntry{"accept_invitation", &accept_invitation},
      CommandEntry{"accept_invitation_content", &accept_invitation_content},
      CommandEntry{"close_group_screen", &close_group_screen},
      CommandEntry{"create_new_group", &create_new_group},
      CommandEntry{"delete_group", &delete_group},
      CommandEntry{"discover_groups", &discover_groups},
      CommandEntry{"dismiss_group_gone_notice", &dismiss_group_gone_notice},
      CommandEntry{"export_invitation", &export_invitation},
      CommandEntry{"get_directory_stats", &get_directory_stats},
      CommandEntry{"get_group_alone", &get_group_alone},
      CommandEntry{"get_group_media", &get_group_media},
      CommandEntry{"get_group_members_count", &get_group_members_count},
      CommandEntry{"get_group_replication", &get_group_replication},
      CommandEntry{"get_group_reputation", &get_group_reputation},
      CommandEntry{"get_group_sync_state", &get_group_sync_state},
      CommandEntry{"get_group_waiting_sends", &get_group_waiting_sends},
      CommandEntry{"get_trending_groups", &get_trending_groups},
      CommandEntry{"join_group", &join_group},
      CommandEntry{"join_saved_invitation", &join_saved_invitation},
      CommandEntry{"leave_group", &leave_group},
      CommandEntry{"list_group_gone_notices", &list_group_gone_notices},
      CommandEntry{"list_groups", &list_groups},
      CommandEntry{"list_saved_invitations", &list_saved_invitations},
      CommandEntry{"lookup_group", &lookup_group},
      CommandEntry{"mark_group_read", &mark_group_read},
      CommandEntry{"parse_deep_link_invitation", &parse_deep_link_invitation},
      CommandEntry{"parse_invitation_content", &parse_invitation_content},
      CommandEntry{"parse_invitation_file", &parse_invitation_file},
      CommandEntry{"remove_saved_invitation", &remove_saved_invitation},
      CommandEntry{"search_groups", &search_groups},
      CommandEntry{"search_groups_remote", &search_groups_remote},
      CommandEntry{"switch_group", &switch_group},
      CommandEntry{"take_startup_deep_link", &take_startup_deep_link},
      CommandEntry{"take_startup_invitation", &take_startup_invitation},
  };
  return kCommands;
}

}  // namespace corvetail::app
