// A brand-new identity with a new recovery phrase, made in a temporary folder and installed
// for the next start; its phrase starts unconfirmed.
#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/identity/install_identity.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/identity/identity.hpp"

namespace corvetail::app {

inline constexpr const char* kFreshIdentityFolder = "_new_tmp";

CommandFuture generate_fresh_identity(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    const auto temporary = open->identity->account_folder / kFreshIdentityFolder;
    // A folder left by an earlier failure that still holds an identity yields that identity.
    auto fresh = core::load_or_create_identity(temporary, *open->identity->protection);
    if (!fresh) return command_failure(fresh.error().message);
    std::string phrase = std::move(fresh->phrase);
    std::error_code ignored;
    std::filesystem::remove_all(temporary, ignored);
    auto peer = core::peer_id_from_mnemonic(phrase);
    if (!peer) return command_failure(peer.error().message);
    auto installed = install_identity(state, *open, phrase, *peer, InstallVariant::New);
    if (!installed) return command_failure(installed.error().message);
    return json_answer(*installed);
  });
}

}  // namespace corvetail::app
