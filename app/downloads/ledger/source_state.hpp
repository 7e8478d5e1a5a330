#pragma once
// The rules the chunk ledger applies to one source: admission, completion estimate, request
// timeout, urgent claim, expected service time and health. All times are on the ledger clock;
// the caller holds the ledger mutex.
#include <cstdint>
#include <optional>
#include <utility>

#include "app/downloads/ledger/ledger_records.hpp"

namespace corvetail::app::downloads {

/// Seconds as a ledger duration.
Duration seconds_of(double seconds);
double in_seconds(Duration duration);

/// Bytes of the source's in-flight entries.
std::uint64_t bytes_in_flight(const SourceState& source);
/// The window a measured source earns: the chunks it moves in `window_horizon`, between the
/// smallest throughput window and max(`max_window`, 1); max(`max_window`, 1) when unmeasured.
std::uint32_t throughput_window(const SourceState& source);
/// Whether a new request of `length` bytes may go to the source now.
AdmissionVerdict source_admit(const SourceState& source, std::uint64_t length, std::uint8_t urgency, bool hedge,
                              Duration now);
/// base_latency + (bytes + bytes in flight) / rate.
Duration source_eta(const SourceState& source, std::uint64_t bytes);
/// The smallest recent throughput sample; none without one.
std::optional<double> source_recent_min_rate(const SourceState& source, Duration now);
/// The pessimistic rate timeouts are computed with (at least 1.0).
double source_timeout_rate(const SourceState& source, Duration now);
/// The timeout of a new request; registers its in-flight entry under `id`.
Duration source_request_timeout(SourceState& source, std::uint64_t id, const ChunkRequestSpec& spec, Duration now);
/// (true, id) while an urgent request of the source, or the one it stands by for, is in time.
HedgeOf source_urgent_claim(const SourceState& source, Duration now);
/// How long the source may go without progress before it counts as stalled.
Duration source_expected_time(const SourceState& source, Duration now);
bool source_healthy(const SourceState& source, Duration now);

struct InFlightInfo {
  InFlightEntry entry;
  Duration due{};
};
std::optional<InFlightInfo> source_in_flight_info(const SourceState& source, std::uint64_t request_id);

}  // namespace corvetail::app::downloads
