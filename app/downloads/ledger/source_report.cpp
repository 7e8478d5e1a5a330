// The periodic source report: the sweeps without an event of their own, and one row per source
// that did something since the previous report.
#include <algorithm>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/ledger/ledger_lines.hpp"
#include "app/downloads/ledger/ledger_state.hpp"
#include "app/downloads/ledger/source_accounting.hpp"
#include "app/downloads/ledger/source_state.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {
namespace {

// Ages in whole seconds at which the report discards things: a reply note nobody took, the last
// reply time of a cid, a request without an outcome, and a source with nothing in flight and no
// recent request.
constexpr std::int64_t kReplyNoteLifeSeconds = 120;
constexpr std::int64_t kLastReplyLifeSeconds = 600;
constexpr std::int64_t kOrphanSeconds = 75;
constexpr std::int64_t kForgetSourceSeconds = 1800;

// What the log line needs once the request itself is gone.
struct Orphan {
  std::string cid;
  std::uint64_t chunk_index = 0;
  p2p::PeerId source;
};

// Planning rate and cap are worked out at report time, so the row shows the cautious rate used for
// timeouts beside the smoothed one.
SourceRow row_of(const p2p::PeerId& peer, const SourceState& source, Duration now) {
  SourceRow row{.measured = source.measured, .rate = source.rate, .source = peer};
  row.planning_rate = source_timeout_rate(source, now);
  row.in_flight_count = source.in_flight.size();
  for (const auto& [id, entry] : source.in_flight) {
    row.on_wire_bytes += entry.bytes;
    row.express_count += entry.lane == kLaneExpress ? 1 : 0;
    row.background_count += entry.lane == kLaneBackground ? 1 : 0;
    row.other_count += entry.lane == kLaneOther ? 1 : 0;
  }
  row.window = source.window;
  row.cap = throughput_window(source);
  row.expired_count = source.expired_count;
  row.late_count = source.late_count;
  row.mute = source.mute_since.has_value();
  return row;
}

// Requests without any outcome 75 s after they were sent (or opened) leave without accounting.
std::vector<Orphan> remove_orphans(LedgerState& state, Instant now, Duration ledger_now) {
  // Ids are collected first, because ledger_end_request removes from the map being walked. Sorting
  // them makes the lines come out in id order.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, request] : state.requests) {
    if (whole_seconds_since(request.sent_at.value_or(request.opened_at), now) >= kOrphanSeconds) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  std::vector<Orphan> orphans;
  for (auto id : ids) {
    auto request = ledger_end_request(state, id, now);
    if (!request) continue;
    if (auto* source = find_source(state, request->source)) {
      // Settled before the erase, so the time the orphan spent on the wire still counts. The
      // window, failures and counters of the source are left alone.
      bring_wire_load_to(*source, ledger_now);
      source->in_flight.erase(id);
    }
    orphans.push_back({std::move(request->cid), request->chunk_index, request->source});
  }
  return orphans;
}

}  // namespace

LedgerReport ChunkLedger::ledger_source_report(Instant now) {
  LedgerReport report;
  // Both sweeps run ahead of the block that builds the rows, so whatever they change on a source
  // already shows in this report.
  for (const auto& note : sweep_expired(now, ExpiryReader::Report)) {
    report.still_on_wire.push_back(format_still_on_wire_line(note, std::nullopt));
  }
  for (const auto& snapshot : ledger_mute_sweep(now)) report.mute.push_back(format_mute_line(snapshot, 0));

  const Duration ledger_now = ledger_time(now);
  std::vector<LateDrop> dropped;
  std::vector<Orphan> orphans;
  std::vector<SourceRow> rows;
  {
    std::lock_guard lock(mutex_);
    // One lock covers the clean-up and the rows, which gives all rows the same moment. Log lines
    // are formatted after it is released.
    dropped = expire_late_reserve(state_, now);
    std::erase_if(state_.reply_notes, [&](const auto& item) {
      return whole_seconds_since(item.second.replied_at, now) >= kReplyNoteLifeSeconds;
    });
    std::erase_if(state_.last_reply,
                  [&](const auto& item) { return whole_seconds_since(item.second, now) >= kLastReplyLifeSeconds; });
    // Orphans go before the rows are built: they no longer count as in flight, and a source left
    // empty by this can be forgotten in the same pass.
    orphans = remove_orphans(state_, now, ledger_now);
    for (auto& [peer, source] : state_.sources) {
      // A source gets a row if it was active since the last report or still has requests in
      // flight. The counters are then reset, so each row covers one period.
      if (source.active || !source.in_flight.empty()) rows.push_back(row_of(peer, source, ledger_now));
      source.active = false;
      source.expired_count = 0;
      source.late_count = 0;
    }
    // Never drops a source with requests in flight. The learned rate, window and failure history
    // go with the entry.
    std::erase_if(state_.sources, [&](const auto& item) {
      return item.second.in_flight.empty() &&
             whole_seconds_since(item.second.last_request_at, now) >= kForgetSourceSeconds;
    });
  }

  // Holds pointers into `rows`, which must not grow or move from here on. The sort is stable, so
  // peers with the same short name keep their relative order.
  std::vector<std::pair<std::string, const SourceRow*>> sorted;
  for (const auto& row : rows) sorted.emplace_back(core::peer_short(row.source), &row);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [key, row] : sorted) report.rows.push_back(format_source_row_line(*row));
  for (const auto& orphan : orphans) {
    report.orphans.push_back(format_orphan_line(orphan.cid, orphan.chunk_index, orphan.source));
  }
  for (const auto& drop : dropped) {
    report.dropped_late.push_back(format_dropped_late_chunk_line(drop.cid, drop.chunk_index, drop.reason));
  }
  return report;
}

}  // namespace corvetail::app::downloads
