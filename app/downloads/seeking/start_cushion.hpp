#pragma once
// The playback start cushion: how long the media server should hold a video that is still
// downloading before it starts playing, so that no later segment arrives after its playback
// time. It simulates the missing chunks arriving over the sources' measured throughput. Pure:
// no clock, no lock, no input or output.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvetail::app::downloads {

struct SegmentSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double duration = 0;
};

struct CushionInput {
  std::vector<SegmentSpan> segments;
  std::uint64_t current_segment = 0;
  std::vector<std::uint8_t> have;
  std::uint64_t chunk_size = 0;
  std::uint64_t total_size = 0;
};

struct InFlightChunk {
  std::uint64_t chunk = 0;
  double bytes = 0;
  double elapsed = 0;
  std::uint64_t source = 0;
  double share = 1.0;
};

/// What the chunk ledger reports about one download's transfers.
struct PlaybackSnapshot {
  std::vector<std::optional<double>> sources;
  std::vector<InFlightChunk> in_flight;
  std::vector<std::uint64_t> present;
  std::uint64_t window = 1;
};

namespace cushion {
struct Ready {};
struct NoEstimate {
  std::string reason;
};
struct Estimate {
  double lead = 0;
  double throughput = 0;
  double media_rate = 0;
};
}  // namespace cushion
using CushionEstimate = std::variant<cushion::Ready, cushion::NoEstimate, cushion::Estimate>;

CushionEstimate estimate_start_cushion(const CushionInput& input, const PlaybackSnapshot& snapshot);

}  // namespace corvetail::app::downloads
