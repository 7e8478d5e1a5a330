// The progress of an account restore on request: the follow-up task's last status, or before
// its first one, what the stored "restore:" keys of the running account say.
#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/records/system_records.hpp"
#include "app/state/open_account.hpp"
#include "app/state/restore_status.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {

CommandFuture get_restore_status(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return json_answer(current_restore_status(*state.restore_status, nullptr, "", core::store_now_seconds()));
    return json_answer(current_restore_status(*state.restore_status, open->store.get(),
                                              hex_encode(open->identity->peer_id.to_bytes()), core::store_now_seconds()));
  });
}

}  // namespace corvetail::app
