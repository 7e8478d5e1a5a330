#include "app/commands/identity/identity_commands.hpp"

#include <array>

namespace corvetail::app {

std::span<const CommandEntry> identity_commands() {
  static constexpr std::array kEntries{
      CommandEntry{"get_seed_phrase", &get_seed_phrase},
      CommandEntry{"acknowledge_seed_phrase", &acknowledge_seed_phrase},
      CommandEntry{"get_identity_status", &get_identity_status},
      CommandEntry{"restore_from_seed_phrase", &restore_from_seed_phrase},
      CommandEntry{"generate_fresh_identity", &generate_fresh_identity},
      CommandEntry{"set_display_name", &set_display_name},
      CommandEntry{"get_restore_status", &get_restore_status},
      CommandEntry{"get_connected_devices", &get_connected_devices},
  };
  return kEntries;
}

}  // namespace corvetail::app
