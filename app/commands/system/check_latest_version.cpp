/*
 * Starts the version check with the running build's id, the configured nerve URLs and the
 * account's node list file.
 */
#include "app/commands/system/system_command_bodies.hpp"
#include "app/commands/system/version_check.hpp"
#include "app/program/build_id.hpp"

namespace corvetail::app {

CommandFuture check_latest_version(CommandEnv env, CommandArgs) {
  auto running = env.state.account->running();
  // Without a running account the path stays empty, and the check still starts.
  auto nerve_list = running ? running->account_folder / kNerveNodesFile : std::filesystem::path();
  return p2p::boxed(check_latest_version_with(std::string(build_id()), env.state.discovery.nerve_urls, std::move(nerve_list)));
}

}  // namespace corvetail::app
