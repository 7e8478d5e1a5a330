#include "app/commands/network/network_command_bodies.hpp"
#include "app/records/network_records.hpp"

namespace corvetail::app {

// The relays as the Nostr tasks last saw them, and what the announcements found.
CommandFuture get_nostr_status(CommandEnv env, CommandArgs) {
  NostrStatus status;
  {
    std::lock_guard lock(env.state.nostr.status->mutex);
    status = env.state.nostr.status->record;
  }
  return ready_answer(json_answer(status));
}

}  // namespace corvetail::app
