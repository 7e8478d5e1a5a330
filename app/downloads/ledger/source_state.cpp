/*
 * Decides from a source's state whether it may take another request, how long that request should
 * take and when to give up on it. Two limits meet in admission: the window the measured rate earns
 * and the congestion window, of which the smaller applies. Rates come in two kinds, a smoothed one
 * for choosing between sources and a cautious one for timeouts. Booking a request adds an
 * in-flight entry, and the later answers on load, claims and health are read from those entries.
 * Except for that booking, these functions leave the source unchanged.
 */
#include "app/downloads/ledger/source_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvetail::app::downloads {
namespace {

std::uint32_t clamp_to_u32(double value) {
  // Written as a negation so that NaN also gives 0. Together with the upper check it keeps the
  // cast in range, outside of which it would be undefined.
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

// A request exactly at its due time no longer counts as in time.
bool in_time(const InFlightEntry& entry, Duration now) { return entry.due() > now; }

// An idle source takes a request of any length, so one larger than the window cannot be stuck
// forever. Otherwise the total may reach the limit but not pass it: at limit 4 with 3 chunks in
// flight, one more fits and two do not.
AdmissionVerdict window_check(const SourceState& source, std::uint64_t length, std::uint64_t limit) {
  if (source.in_flight.empty()) return AdmissionVerdict::Admitted;
  return bytes_in_flight(source) + length > limit * source.tuning.chunk_size ? AdmissionVerdict::WindowFull
                                                                             : AdmissionVerdict::Admitted;
}

// Background requests keep part of the window free for express ones.
AdmissionVerdict share_check(const SourceState& source, std::uint64_t length, std::uint64_t share,
                             std::uint64_t allowed) {
  if (source.in_flight.empty()) return AdmissionVerdict::Admitted;
  // With a share of 2 chunks out of 4 allowed, going from 1 to 2 chunks is admitted, from 2 to 3
  // is ShareUsedUp, and from 4 to 5 is WindowFull. The verdict thus tells whether only the share
  // or the whole window is in the way.
  const std::uint64_t asked = bytes_in_flight(source) + length;
  if (asked <= share * source.tuning.chunk_size) return AdmissionVerdict::Admitted;
  if (asked > allowed * source.tuning.chunk_size) return AdmissionVerdict::WindowFull;
  return AdmissionVerdict::ShareUsedUp;
}

std::uint32_t max_window_of(const LedgerTuning& tuning) { return std::max<std::uint32_t>(tuning.max_window, 1); }

// Stays between 1 and max_window_of, which std::clamp in throughput_window relies on.
std::uint32_t smallest_window(const LedgerTuning& tuning) {
  return tuning.min_window == 0 ? 1 : std::min(tuning.min_window, max_window_of(tuning));
}

}  // namespace

Duration seconds_of(double seconds) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

double in_seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

std::uint64_t bytes_in_flight(const SourceState& source) {
  std::uint64_t total = 0;
  for (const auto& [id, entry] : source.in_flight) total += entry.bytes;
  return total;
}

// Whole chunks the source moves within the horizon: 2 s at 1.25 chunks per second is 2.5, so 2. A
// source without a measurement gets the largest window, leaving the congestion window to hold it
// back.
std::uint32_t throughput_window(const SourceState& source) {
  const auto& tuning = source.tuning;
  if (!source.measured) return max_window_of(tuning);
  const double chunks = std::floor(in_seconds(tuning.window_horizon) * source.rate /
                                   static_cast<double>(std::max<std::uint64_t>(tuning.chunk_size, 1)));
  return std::clamp(clamp_to_u32(chunks), smallest_window(tuning), max_window_of(tuning));
}

AdmissionVerdict source_admit(const SourceState& source, std::uint64_t length, std::uint8_t urgency, bool hedge,
                              Duration now) {
  const auto& tuning = source.tuning;
  if (source.in_flight.size() >= tuning.max_in_flight) return AdmissionVerdict::TooManyOpen;
  if (source.last_failure_at && source.failures > 0) {
    // The wait doubles with each counted failure: one failure waits the base, three wait four
    // times the base, up to backoff_max. Limiting the doublings keeps the shift and the product
    // small. The check for failures above 0 keeps the subtraction from wrapping.
    const auto doublings = std::min<std::uint32_t>(source.failures - 1, 16);
    const auto backoff = std::min(tuning.backoff_base * (std::int64_t{1} << doublings), tuning.backoff_max);
    if (now < *source.last_failure_at + backoff) return AdmissionVerdict::BackingOff;
  }
  const std::uint32_t earned = throughput_window(source);
  // At least one chunk, so a source can always prove itself again.
  const std::uint64_t allowed = std::max<std::uint32_t>(std::min(earned, source.window), 1);

  // An urgent request in time blocks a second urgent one and is the only thing a source serving
  // one takes on besides hedges; an urgent request to a free source may overfill by one chunk.
  const bool urgent_in_time = std::any_of(source.in_flight.begin(), source.in_flight.end(), [&](const auto& item) {
    return item.second.urgency == kUrgencyNow && in_time(item.second, now);
  });
  if (urgency == kUrgencyNow) {
    return urgent_in_time ? AdmissionVerdict::BusyUrgent : window_check(source, length, allowed + 1);
  }

  if (tuning.max_hedges) {
    // While the source serves or stands by for an urgent request, only hedges of that same request
    // get past here, up to max_hedges of them in time. A hedge that passes must still fit the
    // checks below.
    const HedgeOf claim = source_urgent_claim(source, now);
    if (claim.hedging) {
      const auto hedges = std::count_if(source.in_flight.begin(), source.in_flight.end(), [&](const auto& item) {
        return item.second.hedge_of == claim && in_time(item.second, now);
      });
      if (static_cast<std::uint64_t>(hedges) >= *tuning.max_hedges || !hedge) return AdmissionVerdict::HeldForUrgent;
    }
  }

  if (urgency != kUrgencyBackground) return window_check(source, length, allowed);
  // Express counts as busy while it has a request in flight, or for a while after this source
  // refused one, so that background work does not take the room it is waiting for.
  const bool express_busy =
      std::any_of(source.in_flight.begin(), source.in_flight.end(),
                  [](const auto& item) { return item.second.lane == kLaneExpress; }) ||
      (source.express_refused_at && now - *source.express_refused_at < tuning.express_yield);
  if (express_busy) {
    // A window of one chunk has no half to give, so background is refused even if the source is
    // idle. With 5 chunks allowed, the share is 2.
    if (allowed < 2) return AdmissionVerdict::ShareUsedUp;
    return share_check(source, length, allowed / 2, allowed);
  }
  // With express quiet, background leaves one chunk free, but only where both the window and the
  // configured minimum are at least 2. Otherwise it may fill the window.
  if (std::min(earned, source.window) >= 2 && std::min(tuning.min_window, max_window_of(tuning)) >= 2) {
    return share_check(source, length, allowed - 1, allowed);
  }
  return window_check(source, length, allowed);
}

// Assumes the request waits behind everything in flight: 2 chunks asked and 4 in flight at 3
// chunks per second take 2 s plus the base latency. The floor of 1 on the rate avoids a division
// by zero.
Duration source_eta(const SourceState& source, std::uint64_t bytes) {
  const double rate = std::max(source.measured ? source.rate : source.tuning.assumed_rate, 1.0);
  return source.tuning.base_latency +
         seconds_of(static_cast<double>(bytes + bytes_in_flight(source)) / rate);
}

std::optional<double> source_recent_min_rate(const SourceState& source, Duration now) {
  std::optional<double> lowest;
  for (const auto& [at, rate] : source.rate_samples) {
    // Ages are checked again here, since record_sample trims the list only when a new sample
    // arrives.
    if (at + source.tuning.sample_window < now) continue;
    lowest = lowest ? std::min(*lowest, rate) : rate;
  }
  return lowest;
}

// The cautious rate: the lower of the smoothed rate and the worst recent sample. When a measured
// source has no recent sample, the configured base stands in for it; an unmeasured source uses the
// base alone.
double source_timeout_rate(const SourceState& source, Duration now) {
  const double base = std::min(source.tuning.assumed_rate, source.tuning.timeout_rate);
  double rate = base;
  if (source.measured) rate = std::min(source.rate, source_recent_min_rate(source, now).value_or(base));
  return std::max(rate, 1.0);
}

// Computes the timeout and books the entry in one step. With 1 s base latency, 8 chunks ahead
// including this one, 2 chunks per second and a factor of 2, it is (1 + 4) * 2 = 10 s, then held
// between min_timeout and max_timeout.
Duration source_request_timeout(SourceState& source, std::uint64_t id, const ChunkRequestSpec& spec, Duration now) {
  const auto& tuning = source.tuning;
  const std::uint64_t before = bytes_in_flight(source);
  std::uint64_t ahead = before + spec.length;
  if (spec.urgency != kUrgencyNow) {
    // Room for the smallest window ahead of a non-urgent request; none with the defaults.
    const std::uint64_t keep = tuning.min_window == 0 ? 0 : smallest_window(tuning) - 1;
    const std::uint64_t room = keep * tuning.chunk_size;
    // Tops the queue up to the reserved room without counting it twice: with 2 chunks reserved and
    // half a chunk in flight, one and a half are added.
    if (room > before) ahead += room - before;
  }
  const double rate = source_timeout_rate(source, now);
  const auto timeout = std::clamp(
      seconds_of((in_seconds(tuning.base_latency) + static_cast<double>(ahead) / rate) * tuning.timeout_factor),
      tuning.min_timeout, tuning.max_timeout);

  // All figures are taken before the insert, or the request would count itself among the bytes and
  // requests ahead. started_at stays unset until ledger_mark_sent.
  InFlightEntry entry;
  entry.hedge_of = spec.hedge ? source_urgent_claim(source, now) : HedgeOf{};
  entry.queued_at = now;
  entry.timeout = timeout;
  entry.eta = source_eta(source, spec.length);
  entry.bytes = spec.length;
  entry.timeout_rate = rate;
  entry.count_ahead = source.in_flight.size();
  entry.bytes_ahead = before;
  entry.lane = spec.lane;
  entry.urgency = spec.urgency;
  source.in_flight.insert_or_assign(id, entry);
  return timeout;
}

// Names the urgent request this source is bound to. Its own urgent request in time comes before a
// standby mark; a mark that has run out still gives its id but no longer claims the source.
HedgeOf source_urgent_claim(const SourceState& source, Duration now) {
  if (!source.tuning.max_hedges) return {};
  for (const auto& [id, entry] : source.in_flight) {
    if (entry.urgency == kUrgencyNow && in_time(entry, now)) return {true, id};
  }
  if (source.standby_until) return {now < *source.standby_until, source.standby_request};
  return {};
}

// How long the source may stay silent before it stops looking healthy. With recent samples the
// smoothed rate sets the pace, without them the cautious one.
Duration source_expected_time(const SourceState& source, Duration now) {
  const auto& tuning = source.tuning;
  const double timeout_rate = source_timeout_rate(source, now);
  const double expected_rate = source_recent_min_rate(source, now)
                                   ? std::max(source.measured ? source.rate : tuning.assumed_rate, 1.0)
                                   : timeout_rate;
  std::uint64_t started_bytes = 0;
  for (const auto& [id, entry] : source.in_flight) {
    // Requests that were opened but not sent cannot explain silence, so they do not count.
    if (entry.started_at) started_bytes += entry.bytes;
  }
  const double chunk = static_cast<double>(tuning.chunk_size);
  const Duration on_wire = seconds_of(static_cast<double>(started_bytes) * tuning.timeout_factor / timeout_rate);
  Duration last_service{};
  if (source.last_service_at && now - *source.last_service_at <= tuning.sample_window) {
    last_service = seconds_of(in_seconds(source.last_service_time) * tuning.timeout_factor);
  }
  // At 2 chunks per second expected the first term is 0.75 s; at a timeout rate of 1 chunk per
  // second the second is 3 s before its limits. The larger one is the least patience given.
  const Duration stall =
      std::max(seconds_of(1.5 * chunk / expected_rate),
               std::clamp(seconds_of(2.0 * chunk / timeout_rate + 1.0), tuning.stall_min, tuning.stall_max));
  // Bytes on the wire or a recent slow service can extend the patience, but only up to twice
  // stall_max, so a long queue cannot hide a stalled source indefinitely.
  return std::max(stall, std::min(std::max(on_wire, last_service), 2 * tuning.stall_max));
}

bool source_healthy(const SourceState& source, Duration now) {
  if (source.failures > 0 || source.mute_since) return false;
  std::optional<Duration> earliest;
  for (const auto& [id, entry] : source.in_flight) {
    if (entry.started_at) earliest = earliest ? std::min(*earliest, *entry.started_at) : *entry.started_at;
  }
  if (!earliest) return true;
  // Silence is counted from the later of the oldest running start and the last progress. After a
  // long idle spell, a source that last replied at 20 s and got a request at 100 s is judged from
  // 100 s.
  const Duration since = std::max(*earliest, source.last_progress_at.value_or(*earliest));
  return now - since <= source_expected_time(source, now);
}

std::optional<InFlightInfo> source_in_flight_info(const SourceState& source, std::uint64_t request_id) {
  auto found = source.in_flight.find(request_id);
  if (found == source.in_flight.end()) return std::nullopt;
  return InFlightInfo{found->second, found->second.due()};
}

}  // namespace corvetail::app::downloads
