#pragma once
// One account-state sync pass: it reads the root and the pages from the nodes that offer an
// inbox, merges every copy it read into the replica, has the merged records applied to the
// application's tables, and then either publishes the pages whose content changed with a new
// root (pages first, the root last) or, when nothing changed, copies the newest objects to the
// nodes that lag behind. Writing pages and catching up stop at the service's sync budget and
// go on in the next pass; everything a pass must hand on lives in the "acct:" settings, the
// replica's table and the pending-apply marks, so a pass cut short anywhere leaves them
// consistent.
//
//   AccountSyncReport report;
//   auto pass = run_account_sync_pass(parts, /*force=*/false, &report);
//   bool rerun = co_await std::move(pass);   // a node holds another version of what we wrote
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/pchat/account/sync/account_sync_settings.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/store/account_replica_slot.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// Applies the keys waiting in `acct_apply_pending` to the application's tables; gives how many
/// could not be applied now.
using ApplyMergedRecords = std::function<p2p::Task<std::uint64_t>()>;

/// What a pass works with: the service, the account's replica and the apply of merged records.
struct AccountSyncParts {
  std::shared_ptr<PchatService> service;
  core::AccountReplicaSlot* replica = nullptr;
  ApplyMergedRecords apply;
};

struct AccountSyncReport {
  AccountSyncOutcome outcome;
  /// The keys taken from the nodes into the replica.
  std::vector<std::string> changed_keys;
  /// Page copies refused by the read plus records refused by the merge.
  std::uint64_t refused = 0;
  /// Node writes that brought lagging nodes up to date.
  std::uint64_t catch_up_writes = 0;
  /// A pass read everything the roots reference and saved its merge; never cleared.
  bool read_complete = false;
  /// A pass asked for another and another followed (set by the caller that reruns).
  bool reran = false;
};

/// Fills `report` (which the caller keeps until the pass ends). Gives `rerun`: a node refused a
/// page or root this pass published because it holds another version; the caller runs the
/// pass again with `force`. `force` trusts nothing this device remembers of the nodes.
p2p::Task<bool> run_account_sync_pass(AccountSyncParts parts, bool force, AccountSyncReport* report);

}  // namespace corvetail::app::pchat
