/*
 * Judges whether playback can start at a segment with what has arrived so far. It turns the
 * layout, the playlist durations and the transfer state into the input of
 * `estimate_start_cushion`, then flattens that estimate into one verdict: ready, a stall with its
 * figures, or a reason why there is no estimate.
 */
#include "app/downloads/seeking/cushion_probe.hpp"

#include <algorithm>

#include "app/downloads/seeking/start_cushion.hpp"

namespace corvetail::app::downloads {
namespace {

PlaybackSnapshot cushion_snapshot_of(const DownloadStatus& transfers) {
  // Parallelism is raised to at least 1, so the estimate never receives zero.
  PlaybackSnapshot snapshot{transfers.sources, {}, transfers.just_arrived, std::max<std::uint64_t>(transfers.parallelism, 1)};
  for (const auto& request : transfers.requests) {
    snapshot.in_flight.push_back({request.chunk_index, static_cast<double>(request.length), request.seconds_on_wire,
                                  request.source_index, request.progress_rate});
  }
  return snapshot;
}

CushionVerdict cushion_verdict_of(const CushionEstimate& estimate) {
  if (std::holds_alternative<cushion::Ready>(estimate)) return {CushionVerdict::Kind::Ready, {}};
  if (const auto* none = std::get_if<cushion::NoEstimate>(&estimate)) return {CushionVerdict::Kind::Reason, none->reason};
  const auto& projected = std::get<cushion::Estimate>(estimate);
  return {CushionVerdict::Kind::Stall, {}, projected.lead, projected.throughput, projected.media_rate};
}

}  // namespace

std::vector<std::uint8_t> held_chunk_flags(const PartialStatus& partial) {
  // A chunk size of 0 becomes 1, which keeps the divisions below defined.
  const std::uint64_t chunk = std::max<std::uint64_t>(partial.chunk_size, 1);
  // Rounds up without adding to the total, which could overflow: 10 bytes in chunks of 4 make 3
  // chunks.
  const std::uint64_t count = partial.total_size / chunk + (partial.total_size % chunk != 0 ? 1 : 0);
  std::vector<std::uint8_t> held(count, 0);
  for (std::uint64_t k = 0; k < count; ++k) {
    if (partial.chunk_map) {
      // Chunks beyond the end of a short map count as missing.
      held[k] = k < partial.chunk_map->size() && (*partial.chunk_map)[k] != 0;
    } else {
      // Without a map the bytes are taken as one run from the start. For 10 bytes in chunks of 4,
      // having 9 gives 1, 1, 0; the last chunk needs all 10, as its end is capped at the total.
      held[k] = partial.bytes_received >= std::min(partial.total_size, chunk * (k + 1));
    }
  }
  return held;
}

CushionVerdict cushion_probe_verdict(const core::HlsLayout& layout, std::size_t segment_index,
                                     const std::vector<double>& durations, const PartialStatus& partial,
                                     const DownloadStatus& transfers) {
  // Only the segments both the layout and the playlist know can be timed.
  const std::size_t known = std::min(durations.size(), layout.segment_ranges.size());
  // Also covers an empty layout or playlist, where `known` is 0.
  if (segment_index >= known) return {CushionVerdict::Kind::Reason, "el índice no cuadra con el manifiesto"};
  CushionInput input;
  for (std::size_t j = 0; j < known; ++j) {
    input.segments.push_back({layout.segment_ranges[j].first, layout.segment_ranges[j].second, durations[j]});
  }
  input.current_segment = segment_index;
  input.have = held_chunk_flags(partial);
  // The same minimum as in `held_chunk_flags`, so the flags and this size describe the same
  // chunks.
  input.chunk_size = std::max<std::uint64_t>(partial.chunk_size, 1);
  input.total_size = partial.total_size;
  return cushion_verdict_of(estimate_start_cushion(input, cushion_snapshot_of(transfers)));
}

}  // namespace corvetail::app::downloads
