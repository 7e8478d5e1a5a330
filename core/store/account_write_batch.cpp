/*
 * Holds one optional list of rows per thread, where having a value means that a batch is open,
 * even with no rows in it.
 */
#include "core/store/account_write_batch.hpp"

namespace corvetail::core {
namespace {

thread_local std::optional<std::vector<RecordV1>> acct_thread_batch;

}  // namespace

void acct_batch_begin() { acct_thread_batch.emplace(); }

bool acct_batch_open() { return acct_thread_batch.has_value(); }

std::optional<RecordV1> acct_batch_push(RecordV1 row) {
  if (!acct_thread_batch) return row;
  acct_thread_batch->push_back(std::move(row));
  return std::nullopt;
}

std::vector<RecordV1> acct_batch_close() {
  auto rows = std::move(acct_thread_batch).value_or(std::vector<RecordV1>{});
  // Moving from an optional leaves it engaged, so without this reset the batch would still count
  // as open.
  acct_thread_batch.reset();
  return rows;
}

}  // namespace corvetail::core
