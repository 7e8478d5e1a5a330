#include "app/commands/system/system_command_bodies.hpp"
#include "app/records/system_records.hpp"
#include "app/state/mobile_profile.hpp"

namespace corvetail::app {

// A desktop host reports nothing, which counts as in front and unmetered.
CommandFuture get_mobile_app_state(CommandEnv, CommandArgs) {
  const auto state = mobile_profile().effective_state();
  return ready_answer(json_answer(MobileAppState{.foreground = state.foreground, .unmetered = state.unmetered}));
}

}  // namespace corvetail::app
