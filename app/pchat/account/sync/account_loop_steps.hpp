#pragma once
// The steps the account-state loop runs: the start step (once), the delay until the next full
// pass, the poll of the root, the sync run (one to three passes under the service's
// account-state lock), the account-state step with the first projection of what the store
// already held, and the change flush, which turns queued changes into records 500 keys at a
// time, each batch in one store transaction.
//
// A flush batch is in flight between taking its keys and closing them: a crash in between
// leaves them in `acct_inflight`, and the next start step puts them back in the queue before
// any flush, so no queued change is lost (one may be projected twice).
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/pchat/account/sync/account_sync.hpp"

namespace corvetail::app::pchat {

inline constexpr std::uint64_t kAcctFlushBatchKeys = 500;

/// What the projection of one batch gives back: the keys to queue again (waiting to be applied,
/// or failed for a reason other than size) and how many records it wrote.
struct ProjectedBatch {
  std::vector<std::string> requeue;
  std::uint64_t written = 0;
};
/// Projects the changed `keys` into the replica through the write rule; `pending` are the keys
/// merged from the nodes and not yet applied, which it must leave alone.
using ProjectChangedKeys =
    std::function<ProjectedBatch(const std::vector<std::string>& keys, const std::set<std::string>& pending)>;

struct AccountLoopParts {
  AccountSyncParts sync;
  ProjectChangedKeys project;
  /// Moves the group leaves earlier versions kept apart into their group records; how many.
  std::function<std::uint64_t()> move_old_group_leaves;
  /// The account-switch check (it discards the previous account's bookkeeping); a failure stops
  /// the start step.
  std::function<Result<bool>()> check_account_switch;
};

/// Once, before the loop's first cycle: the switch check, the keys a crash left in flight back
/// to the queue, the keys an earlier version left to retry into the pending-apply marks.
void account_loop_start(const AccountLoopParts& parts);

/// How long until the next full pass: at once for a device never synced, else what is left of
/// a day since the last complete one, within 600 s to 86,400 s.
std::chrono::seconds full_pass_delay(PchatService& service);

/// Whether the nodes hold a root newer than the newest this device has read whole or published.
p2p::Task<bool> poll_account_root(std::shared_ptr<PchatService> service);

/// One to three passes (another while a pass asks for one), under the account-state lock; a
/// complete successful full run saves its start in "acct:full_at".
p2p::Task<AccountSyncReport> run_account_sync(AccountSyncParts parts, bool full);

/// A sync run; the first time after a complete full read, the first projection queues every
/// key of what the store already holds ("acct:boot" = "4").
p2p::Task<AccountSyncReport> account_state_step(AccountLoopParts parts, bool boot_pending, bool full_due);

/// Whether another device of the account wrote a record in the last 30 days (the loop's faster
/// rhythm); false when the replica cannot load.
bool other_device_active(PchatService& service, core::AccountReplicaSlot& replica);

/// One batch of the change flush: (records written, whether another batch may follow).
std::pair<std::uint64_t, bool> flush_change_batch(const AccountLoopParts& parts);
/// Every queued change, batch after batch under the account-state lock, yielding between them.
p2p::Task<std::uint64_t> flush_account_changes(AccountLoopParts parts);

}  // namespace corvetail::app::pchat
