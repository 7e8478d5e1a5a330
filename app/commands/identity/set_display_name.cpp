// The name other people see: saved into the profile, then reconciled with the account's name
// so the user's other devices show the same. Without the private-chat service the account-state
// loop reconciles it once the service runs.
#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/pchat/account/records/profile_name_sync.hpp"
#include "app/state/open_account.hpp"
#include "core/identity/display_name.hpp"

namespace corvetail::app {

CommandFuture set_display_name(CommandEnv env, CommandArgs args) {
  auto name = args.text("name");
  if (!name) return ready_answer(command_failure(name.error()));
  return run_blocking([state = env.state, name = std::move(*name)]() mutable -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    // The profile keeps the name cleaned; a name made only of what the cleaning drops is none.
    if (core::clean_display_name(name).empty()) return command_failure("Escribe un nombre que se pueda mostrar.");
    if (auto saved = state.account->save_display_name(std::move(name)); !saved) {
      return command_failure(saved.error().message);
    }
    if (state.pchat_service) pchat::sync_profile_name(*state.pchat_service);
    return null_answer();
  });
}

}  // namespace corvetail::app
