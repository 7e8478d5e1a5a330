#include "app/downloads/ledger/expiry_sweep.hpp"

#include <algorithm>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/ledger/ledger_lines.hpp"
#include "app/downloads/ledger/ledger_state.hpp"
#include "app/downloads/ledger/source_accounting.hpp"

namespace corvetail::app::downloads {

std::vector<ExpiredEntry> expire_source_requests(SourceState& source, Duration now) {
  std::vector<std::pair<Duration, std::uint64_t>> due;
  for (const auto& [id, entry] : source.in_flight) {
    if (!entry.expired && entry.due() <= now) due.emplace_back(entry.due(), id);
  }
  std::sort(due.begin(), due.end());

  std::vector<ExpiredEntry> expired;
  for (const auto& [at, id] : due) {
    auto& entry = source.in_flight.at(id);
    entry.expired = true;
    source.acked_bytes = 0;
    ExpiredEntry out{id, source.window, source.window, WindowChange::Unchanged};
    if (shrink_window_once(source, entry.start(), at)) {
      out.new_window = source.window;
      if (out.new_window != out.old_window) out.change = WindowChange::Expiry;
    }
    expired.push_back(out);
  }
  return expired;
}

std::vector<ExpiryNote> ChunkLedger::ledger_expire_by_source(Instant now) {
  const Duration ledger_now = ledger_time(now);
  std::vector<ExpiryNote> notes;
  std::vector<LedgerLogLine> lines;
  {
    std::lock_guard lock(mutex_);
    for (auto& [peer, source] : state_.sources) {
      const auto expired = expire_source_requests(source, ledger_now);
      source.expired_count += static_cast<std::uint32_t>(expired.size());
      for (const auto& e : expired) {
        if (e.change != WindowChange::Unchanged) {
          lines.push_back({false, format_window_change_line(peer, e.old_window, e.new_window, e.change)});
        }
        if (auto request = state_.requests.find(e.request_id); request != state_.requests.end()) {
          notes.push_back(expiry_note_of(request->second, source.in_flight.at(e.request_id)));
        }
      }
    }
  }
  flush_ledger_log_lines(lines);
  return notes;
}

}  // namespace corvetail::app::downloads
