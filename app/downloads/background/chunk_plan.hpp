#pragma once
// Which chunks of a background download are asked for next, and how many at once: the chunks the
// player wants first (its recent wanted ranges), then the rest in circular order from the
// download's cursor; at most 8 requests in flight per source (up to 4 sources, so 32), within the
// lane's budget of 16 background requests in flight, and none while the part writer is behind.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/seeking/head_start.hpp"

namespace corvetail::app::downloads {

inline constexpr std::uint64_t kBackgroundBudget = 16;
inline constexpr std::uint64_t kRequestsPerSource = 8;
inline constexpr std::uint64_t kWindowSourcesMax = 4;
/// Writes waiting (with the one in progress) past which nothing more is asked.
inline constexpr std::uint64_t kWriterBacklogMax = 3;

/// The chunk indexes the ranges touch, in range order, each once; none past the last chunk. A
/// chunk size of 0 counts as 1.
std::vector<std::uint64_t> chunks_covering_ranges(const std::vector<ByteRange>& ranges, std::uint64_t chunk_count,
                                                  std::uint64_t chunk_size);

/// Every missing chunk once: those of `wanted` first, then from the cursor round the object.
std::deque<std::uint64_t> pending_chunks(const DownloadJob& job, const std::optional<std::vector<ByteRange>>& wanted,
                                         std::uint64_t chunk_size);

/// A head start's chunks: none without a registry entry or with a failed one; while its start
/// ranges are prepared, only the missing chunks `wanted` touches, or with nothing wanted the
/// file's first chunk (the start is worked out from the file's beginning); once they are ready,
/// the missing chunks of its start ranges, ascending.
std::deque<std::uint64_t> head_start_pending_chunks(const DownloadJob& job,
                                                    const std::optional<std::vector<ByteRange>>& wanted,
                                                    const std::optional<HeadStartEntry>& entry, std::uint64_t chunk_size);

/// Requests one download may have in flight: 8 per source, at least one and at most four counted.
std::uint64_t download_window(std::size_t sources);

/// What the lane may still open this cycle: 16 less the background requests in flight, 0 past it.
std::uint64_t lane_budget(std::uint64_t in_flight);

/// Writes waiting in the download's part writer, with the one in progress; 0 without a writer.
std::uint64_t writer_backlog(const DownloadJob& job);

/// The length of chunk `index` of an object of `total_size` bytes.
std::uint64_t chunk_length(std::uint64_t index, std::uint64_t total_size, std::uint64_t chunk_size);

struct OpenedChunk {
  std::uint64_t chunk = 0;
  Opened request;
};

struct OpenedChunks {
  std::vector<OpenedChunk> opened;
  /// Nothing could be opened for a reason of the writer or of the sources' windows: the stall
  /// clock should not run meanwhile.
  bool blocked = false;
};

/// Opens up to `max` requests in the ledger from the front of `wanted`, skipping chunks already in
/// flight; stops at the first refusal (its chunk stays at the front).
OpenedChunks open_background_chunk_requests(const DownloadJob& job, std::deque<std::uint64_t>& wanted,
                                            std::uint64_t max, std::uint64_t chunk_size, ChunkLedger& ledger,
                                            p2p::Instant now);

}  // namespace corvetail::app::downloads
