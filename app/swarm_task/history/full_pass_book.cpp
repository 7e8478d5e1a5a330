/*
 * Translates the saver's pages and failures into what the full-pass steps take, and runs those
 * steps on the one ledger under the mutex. After attach, the saver's hooks lead to page_step,
 * request_failed and tick, and a next page start travels back to the saver as a plain PageStart.
 */
#include "app/swarm_task/history/full_pass_book.hpp"


namespace corvetail::app::swarm_task {

PageStepEntry page_step_entry(const PageOrigin& origin) {
  // A run's page and a command's page belong to whoever waits for them: no paging here.
  PageStepEntry entry;
  // Either one makes history_page_step return before it touches the ledger.
  entry.waiting_command = origin.ticket.has_value() || origin.owner.has_value();
  entry.after_ts = origin.after_ts;
  entry.after_row = origin.after_row;
  entry.full_sync_group = origin.full_sync_group;
  return entry;
}

PageStepItem page_step_item(const SavedPageStep& saved) {
  PageStepItem item{saved.page.responder};
  item.group_id = saved.report.group_id;
  for (const auto& row : saved.report.rows) item.timestamps.push_back(row.timestamp);
  // An empty page has no front row, so the item's group is left at its default.
  if (!saved.report.rows.empty()) item.first_row_group = saved.report.rows.front().group_id;
  // The total is unsigned: without the clamp, one above INT64_MAX would turn negative and fail the
  // steps' "at least 1" checks.
  item.peer_total = static_cast<std::int64_t>(std::min<std::uint64_t>(saved.page.response.total, INT64_MAX));
  item.unsaved = static_cast<std::uint32_t>(std::min<std::uint64_t>(saved.report.transient, UINT32_MAX));
  item.cut = saved.page.response.has_more;
  item.last_row = core::next_page_row(saved.report, saved.page.response);
  item.saved = saved.report.inserted;
  item.local_count = saved.report.local_count;
  item.last_second_count = saved.report.last_second_count;
  return item;
}

void FullPassBook::attach(HistorySaverSetup& saver) {
  // Needs a shared_ptr to own the book already, else this throws. The hooks hold self, so the book
  // lives as long as they do.
  auto self = shared_from_this();
  saver.page_step = [self](const SavedPageStep& saved) -> std::optional<core::PageStart> {
    const auto stepped = self->page_step(saved);
    if (!stepped.next) return std::nullopt;
    return core::PageStart{stepped.next->after_ts, stepped.next->after_row};
  };
  saver.request_failed = [self](const RequestFailed& failed) { self->request_failed(failed); };
  saver.full_pass_tick = [self] { self->tick(); };
}

PageStepResult FullPassBook::page_step(const SavedPageStep& saved) {
  // The host's functions run while this lock is held; the mutex is not recursive, so they must not
  // call back into the book.
  std::lock_guard lock(mutex_);
  return history_page_step(host_, ledger_, page_step_entry(saved.page.origin), page_step_item(saved));
}

void FullPassBook::request_failed(const RequestFailed& failed) {
  std::lock_guard lock(mutex_);
  // A page its peer left unanswered was asked again by the exchange as long as the peer was not
  // given up: what comes here is not had.
  end_pass_on_request_failure(host_, ledger_, failed.peer, failed.group_id,
                              core::PageStart{failed.after_ts, failed.after_row}, failed.went_out);
}

void FullPassBook::tick() {
  std::lock_guard lock(mutex_);
  forget_removed_group_turns(host_, ledger_);
}

FullPassLedger FullPassBook::snapshot() const {
  std::lock_guard lock(mutex_);
  return ledger_;
}

}  // namespace corvetail::app::swarm_task
