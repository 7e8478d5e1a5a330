/*
 * Turns the end of a request into what is known about its source. Replies and failures take the
 * same path: settle the load integral, remove the in-flight entry, then adjust the congestion
 * window. A reply with enough data also yields a rate sample, scaled by how many requests shared
 * the source, and may widen the window if it came in time. A failure narrows the window and feeds
 * the backoff that admission applies. Settling the load first is essential, because the integral
 * is computed from the entries still present.
 */
#include "app/downloads/ledger/source_accounting.hpp"

#include <algorithm>

#include "app/downloads/ledger/source_state.hpp"

namespace corvetail::app::downloads {
namespace {

// The chunks a reply pattern may have on the wire: what the source moves in the horizon,
// never above `max_window`.
std::uint32_t window_cap(const SourceState& source) {
  // With max_window at 0 the cap is 0 and grow_window never widens the window.
  return std::min(throughput_window(source), source.tuning.max_window);
}

// The first sample becomes the rate as it is; later ones are blended in. With rate_smoothing at
// 0.25, a rate of 100 and a sample of 200 give 125.
void record_sample(SourceState& source, double sample, Duration now) {
  const auto& tuning = source.tuning;
  // Both values are saved before the update, because a new bucket records the estimate as it stood
  // before its first sample.
  const bool prior_measured = source.measured;
  const double prior_rate = source.rate;
  source.rate = source.measured ? tuning.rate_smoothing * sample + (1.0 - tuning.rate_smoothing) * source.rate : sample;
  source.measured = true;

  // Samples are appended in time order, so the old ones sit at the front and trimming can stop at
  // the first young one.
  const auto young = [&](Duration at) { return at + tuning.sample_window >= now; };
  while (!source.rate_samples.empty() && !young(source.rate_samples.front().first)) source.rate_samples.pop_front();
  if (source.rate_samples.size() >= 32) source.rate_samples.pop_front();
  source.rate_samples.emplace_back(now, sample);

  while (!source.rate_buckets.empty() && !young(source.rate_buckets.front().start)) source.rate_buckets.pop_front();
  // Samples within a second of the last bucket's start are summed into it, which keeps the bucket
  // list short however many replies arrive.
  if (!source.rate_buckets.empty() && now - source.rate_buckets.back().start < std::chrono::seconds(1)) {
    source.rate_buckets.back().sum += sample;
    source.rate_buckets.back().count += 1;
  } else {
    source.rate_buckets.push_back(RateBucket{prior_measured, prior_rate, now, sample, 1});
  }
}

// Called for replies in time only. At window 4, four chunks' worth of answered bytes add one chunk
// and restart the count; in slow start a reply that does not complete the count adds one as well.
// At the cap the bytes still add up, but the window stays.
WindowChange grow_window(SourceState& source, std::uint64_t bytes) {
  const std::uint32_t cap = window_cap(source);
  source.acked_bytes += bytes;
  if (source.window < cap && source.acked_bytes >= source.tuning.chunk_size * source.window) {
    source.window += 1;
    source.acked_bytes = 0;
    return WindowChange::Grow;
  }
  if (source.window < cap && source.slow_start) {
    source.window += 1;
    return WindowChange::SlowStart;
  }
  return WindowChange::Unchanged;
}

}  // namespace

// Sums running requests over time, letting each drop out at its due time. From mark 0 to now 5 s,
// with two started requests due at 3 s and 10 s, the first 3 s count double and the next 2 s once,
// which adds 8 request-seconds.
double advance_wire_load(const SourceState& source, Duration now) {
  if (now <= source.start_mark) return source.wire_load;
  std::vector<Duration> ends;
  for (const auto& [id, entry] : source.in_flight) {
    // A request already past due at the mark has had its full share counted earlier.
    if (entry.started_at && entry.due() > source.start_mark) ends.push_back(entry.due());
  }
  auto running = static_cast<double>(ends.size());
  std::sort(ends.begin(), ends.end());
  double load = source.wire_load;
  Duration previous = source.start_mark;
  for (auto end : ends) {
    if (end >= now) break;
    load += in_seconds(end - previous) * running;
    running -= 1.0;
    previous = end;
  }
  return load + in_seconds(now - previous) * running;
}

// Has to run before a started entry is added or removed, since the stretch back to start_mark is
// computed from the current entries.
void bring_wire_load_to(SourceState& source, Duration now) {
  if (now <= source.start_mark) return;
  source.wire_load = advance_wire_load(source, now);
  source.start_mark = now;
}

// If the window shrank with mark 10 s, the loss of a request started at 8 s is covered and changes
// nothing, while one started at 12 s halves again. Halving rounds down, 5 to 2, and stops at 1.
bool shrink_window_once(SourceState& source, Duration start, Duration mark) {
  if (source.shrink_mark && start < *source.shrink_mark) return false;
  source.shrink_mark = mark;
  source.slow_start = false;
  source.window = std::max<std::uint32_t>(source.window / 2, 1);
  return true;
}

std::optional<SourceAccounting> source_on_reply(SourceState& source, std::uint64_t request_id, std::uint64_t bytes,
                                                Duration now) {
  bring_wire_load_to(source, now);
  auto found = source.in_flight.find(request_id);
  if (found == source.in_flight.end()) return std::nullopt;
  // Copied, because the entry is erased next and its times are needed to the end.
  const InFlightEntry entry = found->second;
  source.in_flight.erase(found);

  SourceAccounting out;
  out.bytes = entry.bytes;
  out.lane = entry.lane;
  out.urgency = entry.urgency;
  out.old_window = source.window;
  const Duration start = entry.start();
  const Duration due = entry.due();
  if (now > due) out.overdue = now - due;
  const Duration latency = now > start ? now - start : Duration::zero();
  out.late = out.overdue && !entry.expired;

  source.last_progress_at = now;
  if (source.mute_since) {
    out.silent_for = now > *source.mute_since ? now - *source.mute_since : Duration::zero();
    source.mute_since.reset();
  }
  if (out.late) {
    source.acked_bytes = 0;
    // The loss is dated to the due time, not to the reply. A request started between the two is
    // therefore not covered and can shrink the window again. At window 1 the change stays
    // Unchanged.
    if (shrink_window_once(source, start, due) && source.window != out.old_window) out.change = WindowChange::Expiry;
  }
  if (bytes > 0) source.failures = 0;

  // Replies that are too small or show no latency teach no rate and do not widen the window.
  if (latency > Duration::zero() && bytes >= source.tuning.min_sample_bytes) {
    // A request that shared the source with others had only part of its throughput.
    const double seconds = in_seconds(latency);
    // Average number of requests on the source during this one. If the load grew by 8
    // request-seconds over 4 s, two ran at once, so 12 chunks' worth of bytes in that time count
    // as 6 chunks per second instead of 3. The floor of 1 covers overdue time, which adds no load.
    const double concurrency =
        entry.started_at ? std::max((source.wire_load - entry.load_at_start) / seconds, 1.0) : 1.0;
    record_sample(source, static_cast<double>(bytes) * concurrency / seconds, now);
    source.last_service_time = latency;
    // Only a service slower than its estimate keeps a timestamp; source_expected_time then allows
    // the source more patience for a while.
    if (latency > entry.eta) {
      source.last_service_at = now;
    } else {
      source.last_service_at.reset();
    }
    if (!out.overdue) out.change = grow_window(source, bytes);
  }
  out.new_window = source.window;
  return out;
}

// Unlike a reply, this leaves the rate, the last progress and the mute state as they were. The
// shrink is dated `now`, so requests already running count as the same loss.
std::optional<SourceAccounting> source_on_failure(SourceState& source, std::uint64_t request_id, Duration now) {
  bring_wire_load_to(source, now);
  auto found = source.in_flight.find(request_id);
  if (found == source.in_flight.end()) return std::nullopt;
  const InFlightEntry entry = found->second;
  source.in_flight.erase(found);

  SourceAccounting out;
  out.bytes = entry.bytes;
  out.lane = entry.lane;
  out.urgency = entry.urgency;
  out.old_window = source.window;
  out.late = !entry.expired && entry.due() < now;
  source.acked_bytes = 0;
  // An expired request still shrinks the window here; only an earlier shrink covers it.
  if (shrink_window_once(source, entry.start(), now) && source.window != out.old_window) {
    out.change = WindowChange::Failure;
  }
  // Failures less than a second after the last counted one do not count again, so several requests
  // breaking together lengthen the backoff by one step only.
  if (!source.last_failure_at ||
      std::chrono::duration_cast<std::chrono::seconds>(now - *source.last_failure_at).count() >= 1) {
    source.failures += 1;
    source.last_failure_at = now;
  }
  out.new_window = source.window;
  return out;
}

}  // namespace corvetail::app::downloads
