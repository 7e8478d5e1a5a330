// The progress of an account restore on request. Until the restore progress task keeps a live
// record, the answer is built from the stored "restore:" keys of the running account.
#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/records/system_records.hpp"
#include "app/state/open_account.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

RestoreStatus stored_restore_status(core::SqliteStore& store, std::string_view account) {
  RestoreStatus status;
  auto restored = core::get_config(store, "restore:account");
  if (!restored || !*restored || **restored != account) return status;
  auto started = core::get_config(store, "restore:started_at");
  if (!started || !*started) return status;
  status.restoring = true;
  status.started_at = core::parse_config_int(**started);
  return status;
}

}  // namespace

CommandFuture get_restore_status(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return json_answer(RestoreStatus{});
    return json_answer(stored_restore_status(*open->store, hex_encode(open->identity->peer_id.to_bytes())));
  });
}

}  // namespace corvetail::app
