/*
 * Marks overdue requests as expired, lets each expiry shrink the window of its source, and passes
 * the expiries to two independent readers. One pass under the ledger mutex walks the sources,
 * counts and logs what expired, and queues the id of each request still open twice, once for the
 * lanes and once for the report. A reader drains its own queue, so neither takes the other's
 * notes.
 */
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
  // Due order decides which expiry halves the window. With window 8, no earlier shrink, and two
  // entries started at 0 s and due at 10 s and 12 s, the first halves it to 4; the second started
  // before that shrink and reports 4 to 4, Unchanged.
  std::sort(due.begin(), due.end());

  std::vector<ExpiredEntry> expired;
  for (const auto& [at, id] : due) {
    auto& entry = source.in_flight.at(id);
    // The entry stays in flight, so this flag is what keeps later sweeps from expiring it again.
    entry.expired = true;
    source.acked_bytes = 0;
    ExpiredEntry out{id, source.window, source.window, WindowChange::Unchanged};
    if (shrink_window_once(source, entry.start(), at)) {
      out.new_window = source.window;
      // A window already at 1 stays at 1, so it yields no change and no log line.
      if (out.new_window != out.old_window) out.change = WindowChange::Expiry;
    }
    expired.push_back(out);
  }
  return expired;
}

namespace {

// The notes of the listed requests (each still open: an ending takes it off the lists), and the
// list empties.
std::vector<ExpiryNote> take_expiry_notes(LedgerState& state, std::vector<std::uint64_t>& expired) {
  std::vector<ExpiryNote> notes;
  for (auto id : expired) {
    const auto* request = find_request(state, id);
    const auto* source = request ? find_source(state, request->source) : nullptr;
    if (!source) continue;
    if (auto entry = source->in_flight.find(id); entry != source->in_flight.end()) {
      notes.push_back(expiry_note_of(*request, entry->second));
    }
  }
  expired.clear();
  return notes;
}

}  // namespace

std::vector<ExpiryNote> ChunkLedger::sweep_expired(Instant now, ExpiryReader reader) {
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
        // An expired entry whose request already ended still counted above; nobody can ask for it.
        if (state_.requests.contains(e.request_id)) {
          state_.expired_for_lanes.push_back(e.request_id);
          state_.expired_for_report.push_back(e.request_id);
        }
      }
    }
    // With `None` both queues are left as they are, and the expiries wait for their readers.
    if (reader == ExpiryReader::Lanes) notes = take_expiry_notes(state_, state_.expired_for_lanes);
    if (reader == ExpiryReader::Report) notes = take_expiry_notes(state_, state_.expired_for_report);
  }
  // Written after the mutex is released, so logging does not hold up other ledger calls.
  flush_ledger_log_lines(lines);
  return notes;
}

void ChunkLedger::ledger_collect_expired(Instant now) { (void)sweep_expired(now, ExpiryReader::None); }

std::vector<ExpiryNote> ChunkLedger::ledger_take_expired(Instant now) { return sweep_expired(now, ExpiryReader::Lanes); }

}  // namespace corvetail::app::downloads
