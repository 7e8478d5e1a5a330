// The recovery phrase on request, the user's confirmation of having written it down, and the
// two flags the interface's onboarding decides from. The phrase goes to the interface only
// through `get_seed_phrase` and is never logged.
#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/identity/install_identity.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/records/pchat_records.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {

bool seed_acknowledged(core::SqliteStore& store) {
  auto stored = core::get_config(store, kSeedAcknowledgedKey);
  return stored && *stored && **stored == "true";
}

CommandFuture get_seed_phrase(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(env.state.account->seed_phrase()));
}

CommandFuture acknowledge_seed_phrase(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto store = state.store_cell->get();
    if (!store) return command_failure(kAccountNotReady);
    if (auto written = core::set_config(*store, kSeedAcknowledgedKey, "true"); !written) {
      return command_failure(written.error().message);
    }
    return null_answer();
  });
}

CommandFuture get_identity_status(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    IdentityStatus status;
    if (auto identity = state.account->running()) status.is_new = identity->identity_is_new;
    if (auto store = state.store_cell->get()) status.seed_acknowledged = seed_acknowledged(*store);
    return json_answer(status);
  });
}

}  // namespace corvetail::app
