/*
 * Computes how many seconds playback should wait by simulating when each missing chunk arrives and
 * comparing that with when its segment is due. The estimate first marks the chunks that later
 * segments still need, then checks the source rates, then builds the running transfers and the
 * queue behind them for simulate. The largest delay over the later segments becomes the lead. The
 * order matters: nothing missing is answered before the sources are looked at, and the rates are
 * dereferenced only after each was found present.
 */
#include "app/downloads/seeking/start_cushion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvetail::app::downloads {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Active {
  std::uint64_t chunk = 0;
  double remaining = 0;
};

bool contains(const std::vector<std::uint64_t>& list, std::uint64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// `count` includes a shorter last chunk. Span ends are exclusive: with chunks of 100 bytes, [150,
// 300) covers chunks 1 to 2, since 299 / 100 is 2. A span running past the object is cut at the
// last chunk, and one starting past it has none.
struct Geometry {
  std::uint64_t chunk_size;
  std::uint64_t count;

  /// The chunks of a segment, [first, last]; none when empty.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> chunks_of(const SegmentSpan& span) const {
    // Must come first: with an end or a count of zero, the subtractions below would wrap around.
    if (span.end <= span.start || count == 0) return std::nullopt;
    const std::uint64_t first = span.start / chunk_size;
    const std::uint64_t last = std::min((span.end - 1) / chunk_size, count - 1);
    if (first > last) return std::nullopt;
    return std::make_pair(first, last);
  }
};

// Either record is enough. `have` may be shorter than the chunk count; indexes past its end count
// as not stored there.
bool stored(const CushionInput& input, const PlaybackSnapshot& snapshot, std::uint64_t chunk) {
  return (chunk < input.have.size() && input.have[chunk]) || contains(snapshot.present, chunk);
}

/// Walks the simulated transfers: equal shares of the throughput, each step retiring at least
/// the transfer with the least left; the completion time of every chunk.
std::vector<double> simulate(std::vector<Active> active, std::vector<std::uint64_t> queue, std::size_t slots,
                             double throughput, const CushionInput& input, const Geometry& geometry) {
  // A chunk that never completes keeps infinity, and so does one never simulated, so callers must
  // ask stored() before reading its time.
  std::vector<double> finish(geometry.count, kInfinity);
  double clock = 0;
  std::size_t next = 0;
  for (;;) {
    // Slots freed in the previous step are refilled here, in queue order.
    while (active.size() < slots && next < queue.size()) {
      const std::uint64_t c = queue[next++];
      active.push_back(Active{c, static_cast<double>(std::min(geometry.chunk_size, input.total_size - c * geometry.chunk_size))});
    }
    if (active.empty()) break;
    double least = kInfinity;
    for (const auto& a : active) {
      if (!std::isnan(a.remaining)) least = std::min(least, a.remaining);
    }
    // Example: 100 and 300 bytes left at 100 bytes/s give each 50 bytes/s, so the first ends at 2
    // s. The other then has 200 bytes left at the full rate and ends at 4 s.
    const double share = throughput / static_cast<double>(active.size());
    const double dt = least / share;
    if (!std::isfinite(dt)) break;
    clock += dt;
    for (auto& a : active) a.remaining -= share * dt;
    // Rounding can leave a tiny rest in the transfer that should have just ended; the tolerance,
    // relative to its size, still retires it in this step.
    const double done_below = 1e-9 * std::max(least, 1.0);
    std::erase_if(active, [&](const Active& a) {
      if (!(a.remaining <= done_below)) return false;
      finish[a.chunk] = clock;
      return true;
    });
  }
  return finish;
}

}  // namespace

CushionEstimate estimate_start_cushion(const CushionInput& input, const PlaybackSnapshot& snapshot) {
  const std::uint64_t chunk_size = std::max<std::uint64_t>(input.chunk_size, 1);
  // Rounds up without the overflow that adding to total_size first could cause: 250 bytes in
  // chunks of 100 make 3. An empty object has no chunks and ends as Ready.
  const Geometry geometry{chunk_size, input.total_size / chunk_size + (input.total_size % chunk_size != 0 ? 1 : 0)};

  std::vector<std::uint8_t> need(geometry.count, 0);
  bool any_needed = false;
  // Starts after the current segment, whose own chunks are never waited for.
  for (std::uint64_t s = input.current_segment + 1; s < input.segments.size(); ++s) {
    if (auto chunks = geometry.chunks_of(input.segments[s])) {
      for (std::uint64_t c = chunks->first; c <= chunks->second; ++c) {
        if (stored(input, snapshot, c)) continue;
        need[c] = 1;
        any_needed = true;
      }
    }
  }
  if (!any_needed) return cushion::Ready{};

  if (snapshot.sources.empty()) return cushion::NoEstimate{"nada del vídeo en el cable"};
  double throughput = 0;
  // One source without a usable rate gives up the whole estimate instead of counting as zero.
  for (const auto& rate : snapshot.sources) {
    if (!rate) return cushion::NoEstimate{"fuente sin historia"};
    if (!(*rate > 0) || !std::isfinite(*rate)) return cushion::NoEstimate{"sin caudal"};
    throughput += *rate;
  }
  if (!std::isfinite(throughput)) return cushion::NoEstimate{"sin caudal"};

  std::vector<Active> active;
  for (const auto& request : snapshot.in_flight) {
    // Guards the index into `sources` here and the index into the finish times in simulate.
    if (request.source >= snapshot.sources.size() || request.chunk >= geometry.count) continue;
    if (stored(input, snapshot, request.chunk)) continue;
    const double rate = *snapshot.sources[request.source];
    // Example: 1000 bytes asked 3 s ago from a source of 200 bytes/s shared by 2 leaves 1000 - 100
    // * 3 = 700. A transfer past its expected end has zero left, not less.
    const double remaining =
        std::max(0.0, request.bytes - rate / std::max(request.share, 1.0) * std::max(request.elapsed, 0.0));
    // A chunk asked for more than once takes one slot, with the smallest rest.
    auto same = std::find_if(active.begin(), active.end(), [&](const Active& a) { return a.chunk == request.chunk; });
    if (same == active.end()) {
      active.push_back(Active{request.chunk, remaining});
    } else if (std::isnan(same->remaining) || remaining < same->remaining) {
      same->remaining = remaining;
    }
  }
  // At least the running transfers, so none is left out, and at least one, so the queue moves even
  // with a window of 0.
  const std::size_t slots = std::max<std::size_t>({active.size(), snapshot.window, 1});
  std::vector<std::uint64_t> queue;
  for (std::uint64_t c = 0; c < geometry.count; ++c) {
    if (need[c] && std::none_of(active.begin(), active.end(), [&](const Active& a) { return a.chunk == c; })) {
      queue.push_back(c);
    }
  }
  const auto finish = simulate(std::move(active), std::move(queue), slots, throughput, input, geometry);

  // Example: the current segment lasts 6 s and the next two, also 6 s each, arrive at 10 s and 13
  // s. They are due at 6 s and 12 s, so the delays are 4 and 1 and the lead is 4. The lead is
  // negative when everything arrives early.
  double lead = -kInfinity;
  double elapsed_play = 0;
  for (std::uint64_t s = input.current_segment; s < input.segments.size(); ++s) {
    const auto& segment = input.segments[s];
    if (s != input.current_segment) {
      double ready_at = 0;
      if (auto chunks = geometry.chunks_of(segment)) {
        for (std::uint64_t c = chunks->first; c <= chunks->second; ++c) {
          // A segment is ready when its last chunk is; stored chunks count as ready at once.
          ready_at = std::max(ready_at, stored(input, snapshot, c) ? 0.0 : finish[c]);
        }
      }
      const double candidate = ready_at - elapsed_play;
      if (std::isnan(lead) || candidate > lead) lead = candidate;
    }
    elapsed_play += std::max(segment.duration, 0.0);
  }
  // One needed chunk that never completes makes the lead infinite.
  if (!std::isfinite(lead)) return cushion::NoEstimate{"sin caudal"};
  double all_durations = 0;
  for (const auto& segment : input.segments) all_durations += std::max(segment.duration, 0.0);
  // Average bytes per second over all segments, or 0 when no segment has a duration.
  const double media_rate = all_durations > 0 ? static_cast<double>(input.total_size) / all_durations : 0;
  return cushion::Estimate{lead, throughput, media_rate};
}

}  // namespace corvetail::app::downloads
