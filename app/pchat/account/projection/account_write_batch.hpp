#pragma once
// One projection batch's write batch on the calling thread: opened by the guard, committed in
// one store transaction with the Lamport counter and a new dirty token. Between the two the
// caller must not suspend, so every write of the batch happens on this thread. A guard left
// without a commit (the projection threw) drops the rows and the replica in memory, which had
// run ahead of the store, so the next use reloads what the store holds.
//
//   AcctBatchGuard batch(replica);
//   project(keys);                                   // writes through the write rule
//   if (auto done = batch.commit(store, now); !done) …
#include <cstdint>

#include "core/store/account_replica_slot.hpp"

namespace corvetail::app::pchat {

class AcctBatchGuard {
 public:
  /// Opens the calling thread's batch.
  explicit AcctBatchGuard(core::AccountReplicaSlot& replica);
  AcctBatchGuard(const AcctBatchGuard&) = delete;
  AcctBatchGuard& operator=(const AcctBatchGuard&) = delete;
  ~AcctBatchGuard();

  /// Closes the batch and stores its rows, "acct:lamport" and "acct:dirty" in one transaction
  /// (no rows: nothing). A failure drops the replica in memory and gives the user's sentence.
  Result<void> commit(core::SqliteStore& store, std::int64_t now_s);

 private:
  core::AccountReplicaSlot& replica_;
};

}  // namespace corvetail::app::pchat
