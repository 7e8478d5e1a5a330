#pragma once
// The exact-range fetch of an HLS segment the player waits for: instead of whole chunks from
// the cursor, the window's missing bytes (at most 4 MiB a run, cut into up to six pieces, a
// piece halved while at least 512 KiB) go to one source at once: the first piece as the
// download's urgent request, the rest attached to it. The lane marks a window complete once
// every byte of it is on disk or buffered, and asks a failed or short piece of the window
// again of the download's other sources.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/downloads/express/burst_outcome.hpp"
#include "app/downloads/express/chunk_ranges.hpp"
#include "app/downloads/express/express_reply.hpp"
#include "app/downloads/transfer/segment_fetch.hpp"

namespace corvetail::app::downloads {

inline constexpr std::uint64_t kWindowRunBudget = 4'194'304;
inline constexpr std::uint64_t kWindowCutAtMost = 3'932'160;
inline constexpr std::size_t kWindowPiecesMax = 6;
inline constexpr std::uint64_t kWindowPieceSplitFrom = 524'288;

/// The window's bytes in missing chunks that are neither buffered nor in `in_flight`, ascending.
std::vector<AskedRange> window_missing_ranges(const DownloadJob& job, std::uint64_t start, std::uint64_t end,
                                              const InFlightByChunk& in_flight, const RangeBuffer& buffer,
                                              std::uint64_t chunk_size);

/// The pieces one run asks for out of `missing`: the budget cut, then the halving.
std::vector<AskedRange> window_run_pieces(const std::vector<AskedRange>& missing);

struct WindowPlanning {
  ChunkLedger& ledger;
  const RangeBuffer& buffer;
  std::uint64_t chunk_size = kChunkSize;
  p2p::Instant now;
};

/// Opens the run's requests (tag 1), or says why none: 2 nothing missing, 3 all in flight, 5 the
/// ledger gave the first piece no source (the window then still needs planning).
BurstOutcome request_segment_window(const WindowPlanning& with, const DownloadJob& job, SegmentFetch& fetch);

/// Marks complete, once, every window of a running download whose bytes are all present.
void mark_complete_segment_windows(SegmentFetches& fetches, const std::vector<DownloadJob>& active,
                                   const RangeBuffer& buffer, std::uint64_t chunk_size, p2p::Instant now);

/// A failed piece of a window asked again of the download's other sources: the download's
/// position and the request, when one opened.
std::optional<std::pair<std::size_t, RangeRequest>> retry_failed_range(const WindowPlanning& with,
                                                                       const std::vector<DownloadJob>& active,
                                                                       const FailedRangeReply& failed,
                                                                       SegmentFetches& fetches);

}  // namespace corvetail::app::downloads
