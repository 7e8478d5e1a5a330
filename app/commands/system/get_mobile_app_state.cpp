#include "app/commands/system/system_command_bodies.hpp"
#include "app/records/system_records.hpp"

namespace corvetail::app {

// A desktop never reports a phone's state: it is always in front and on an unmetered network.
CommandFuture get_mobile_app_state(CommandEnv, CommandArgs) {
  return ready_answer(json_answer(MobileAppState{.foreground = true, .unmetered = true}));
}

}  // namespace corvetail::app
