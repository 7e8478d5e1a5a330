#include "app/commands/network/network_command_bodies.hpp"
#include "app/records/network_records.hpp"

namespace corvetail::app {

// The node runs no Nostr client yet: no relay, nothing discovered, never announced.
CommandFuture get_nostr_status(CommandEnv, CommandArgs) { return ready_answer(json_answer(NostrStatus{})); }

}  // namespace corvetail::app
