/*
 * Collects the account's folders and peer id up front, then has export_log_file read, clean and
 * write the log on the blocking pool.
 */
#include <ctime>

#include "app/commands/groups/downloads_folder.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/commands/system/log_export.hpp"
#include "app/commands/system/system_command_bodies.hpp"
#include "app/program/data_dir.hpp"
#include "app/state/open_account.hpp"

namespace corvetail::app {

// The answer is the exported file's full path, which the interface offers to reveal.
CommandFuture export_logs(CommandEnv env, CommandArgs) {
  auto running = env.state.account->running();
  if (!running) return ready_answer(command_failure(kAccountNotReady));
  PrivateFolders folders{running->data_root, home_folder()};
  // These are copies, so the job does not depend on the account still running when it starts.
  return run_blocking([folder = running->account_folder, folders = std::move(folders),
                       peer = running->peer_id.to_base58()]() -> CommandAnswer {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills our own struct; localtime would share one static buffer between threads.
    localtime_r(&now, &local);
    auto exported = export_log_file(folder, folders, peer, downloads_folder(), local);
    if (!exported) return command_failure(exported.error());
    return json_answer(exported->string());
  });
}

}  // namespace corvetail::app
