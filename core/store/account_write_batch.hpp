#pragma once
// The calling thread's account-state write batch. While a thread has one open, the write rule
// hands it each changed row instead of storing it, so that everything one projection batch
// writes reaches the store in a single transaction (its owner commits it). The slot belongs to
// the thread: rows written by other threads never enter it and are stored at once.
#include <optional>
#include <vector>

#include "core/records/account_state.hpp"

namespace corvetail::core {

/// Opens the thread's batch, empty (rows of an earlier one still there are dropped).
void acct_batch_begin();
/// Whether the thread has a batch open.
bool acct_batch_open();
/// Queues `row` in the thread's open batch (none comes back), or gives it back when none is open.
std::optional<RecordV1> acct_batch_push(RecordV1 row);
/// Closes the thread's batch and gives its rows (none when it was not open).
std::vector<RecordV1> acct_batch_close();

}  // namespace corvetail::core
