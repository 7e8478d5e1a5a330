#pragma once
// What the end of a request teaches its source: the load integral, the throughput estimate and
// the congestion window (slow start, one chunk more per window of bytes answered in time, halved
// at most once per loss episode: `shrink_mark` makes every request that was already running
// when the window shrank count as the same loss). The caller holds the ledger mutex; times are
// on the ledger clock.
#include <cstdint>
#include <optional>

#include "app/downloads/ledger/ledger_records.hpp"

namespace corvetail::app::downloads {

/// `late`: the request passed its due time and the expiry sweep had not counted it yet.
struct SourceAccounting {
  std::optional<Duration> overdue;
  std::optional<Duration> silent_for;
  std::uint64_t bytes = 0;
  std::uint32_t old_window = 0;
  std::uint32_t new_window = 0;
  WindowChange change = WindowChange::Unchanged;
  bool late = false;
  std::uint8_t lane = kLaneOther;
  std::uint8_t urgency = kUrgencyBackground;
};

/// The source's `wire_load` (request-seconds its started requests spent within their due time)
/// brought up to `now`, from `start_mark`. Does not store it.
double advance_wire_load(const SourceState& source, Duration now);
/// Brings `wire_load` up to `now` and moves `start_mark` there.
void bring_wire_load_to(SourceState& source, Duration now);

/// Halves the window for a loss at `mark` unless a shrink after the request's `start` already
/// counted it; true when it shrank (the window may still be unchanged at 1).
bool shrink_window_once(SourceState& source, Duration start, Duration mark);

/// A reply of `bytes` (0 for one without data) ends the request's in-flight entry; none when the
/// source has no entry for it.
std::optional<SourceAccounting> source_on_reply(SourceState& source, std::uint64_t request_id, std::uint64_t bytes,
                                                Duration now);
std::optional<SourceAccounting> source_on_failure(SourceState& source, std::uint64_t request_id, Duration now);

}  // namespace corvetail::app::downloads
