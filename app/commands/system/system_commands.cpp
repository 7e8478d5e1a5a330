/*
 * Ties each command name to the function that answers it and lends the pairs out as a span. The
 * four Android update names share one function, while each other name has its own.
 */
#include "app/commands/system/system_commands.hpp"

#include "app/commands/system/system_command_bodies.hpp"

namespace corvetail::app {

std::span<const CommandEntry> system_commands() {
  // Static, because the returned span only points at these entries: a local table would be gone
  // once the function returned.
  static constexpr CommandEntry kTable[] = {
      {"get_mobile_app_state", get_mobile_app_state},
      {"restart_app", restart_app},
      {"get_app_version", get_app_version},
      {"js_debug_log", js_debug_log},
      {"get_config_value", get_config_value},
      {"export_logs", export_logs},
      {"reveal_in_explorer", reveal_in_explorer},
      {"picked_file_names", picked_file_names},
      {"share_text", share_text},
      {"check_latest_version", check_latest_version},
      {"firewall_consent_pending", firewall_consent_pending},
      {"respond_firewall_consent", respond_firewall_consent},
      {"android_update_check", android_update_unsupported},
      {"android_update_install", android_update_unsupported},
      {"android_update_grant", android_update_unsupported},
      {"android_update_open_web", android_update_unsupported},
  };
  return kTable;
}

}  // namespace corvetail::app
