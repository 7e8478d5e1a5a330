// The user brings an existing account to this device by typing its recovery phrase; the
// account is the one the program runs from its next start.
#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/identity/install_identity.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/identity/identity.hpp"

namespace corvetail::app {

CommandFuture restore_from_seed_phrase(CommandEnv env, CommandArgs args) {
  auto phrase = args.text("phrase");
  if (!phrase) return ready_answer(command_failure(phrase.error()));
  return run_blocking([state = env.state, phrase = std::move(*phrase)]() -> CommandAnswer {
    // The phrase is checked completely before anything is written.
    auto peer = core::peer_id_from_mnemonic(phrase);
    if (!peer) return command_failure(peer.error().message);
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    auto installed = install_identity(state, *open, phrase, *peer, InstallVariant::Restore);
    if (!installed) return command_failure(installed.error().message);
    return json_answer(*installed);
  });
}

}  // namespace corvetail::app
