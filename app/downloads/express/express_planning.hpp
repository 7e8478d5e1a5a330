#pragma once
// Which chunk requests the express lane opens in one planning pass. Per download, by attention:
// a window (in view 8; just opened or without attention at most 16; playing 6, or 8 within 10 s
// of a seek, while a chunk is missing in the 48 MiB ahead of the playhead, else 2), an order
// (chunk 0, the player's wanted ranges, then from the cursor round the object) and an urgency
// (1 in view; 2 just opened; playing 1 for the 3 chunks from the playhead, else 3). The
// candidates of every download are sorted by (urgency, attention rank: playing, in view, just
// opened; position, order) and opened while the lane's budget of 16 express requests in flight
// lasts; requests for the content id in view are not counted against it.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/downloads/express/express_attention.hpp"
#include "app/downloads/express/range_requests.hpp"
#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/seeking/range_buffer.hpp"
#include "app/downloads/transfer/segment_fetch.hpp"

namespace corvetail::app::downloads {

inline constexpr std::uint64_t kExpressBudget = 16;
inline constexpr std::uint64_t kPlayingWindow = 6;
inline constexpr std::uint64_t kSoughtWindow = 8;
inline constexpr std::uint64_t kIdlePlayingWindow = 2;
inline constexpr std::uint64_t kPlayheadAhead = 48ull * 1024 * 1024;
inline constexpr auto kRecentSeek = std::chrono::seconds(10);
/// The chunks from the playhead on that a playing download asks for urgently.
inline constexpr std::uint64_t kPlayingZone = 3;
/// The missing chunks after the urgent request's chunk that are asked as its tail.
inline constexpr std::size_t kTailChunks = 1;

/// One express download as the planning sees it.
struct PlannedDownload {
  const DownloadJob* job = nullptr;
  ExpressAttention attention = ExpressAttention::None;
  /// The byte the player last read, when known.
  std::optional<std::uint64_t> playhead;
  bool recently_sought = false;
  std::optional<std::vector<ByteRange>> wanted;
};

std::uint64_t express_window_size(const PlannedDownload& download, std::uint64_t chunk_size);

/// The requests one pass opens, in opening order: (download position, chunk, range, urgency).
struct PlannedRequest {
  std::size_t download = 0;
  std::uint64_t chunk = 0;
  std::uint8_t urgency = 0;
  Opened opened;
  AskedRange range;
};

struct ExpressPlan {
  std::vector<PlannedRequest> opened;
  /// Held back by the lane's own limits while a source had room: not counted as a stall.
  std::set<std::string> held;
};

/// What the lane keeps for planning between passes.
/// `cursor_chunk_due`: the downloads whose cursor chunk a burst could not ask for; their cursor
/// chunk goes first, whatever the room and the budget, and leaves the set once asked for (or
/// once nothing in the cursor window is left to ask for).
/// `segment_fetches`: the segment windows being fetched.
struct PlanningMarks {
  std::set<std::string, std::less<>> cursor_chunk_due;
  SegmentFetches segment_fetches;
};

/// What planning asks besides the downloads.
struct PlanningView {
  ChunkLedger& ledger;
  const RangeBuffer& buffer;
  const SeekRouter& router;
  std::uint64_t chunk_size = kChunkSize;
  p2p::Instant now;
};

ExpressPlan plan_express_requests(const std::vector<PlannedDownload>& downloads,
                                  const std::optional<std::string>& watched, const PlanningView& view,
                                  PlanningMarks& marks);

}  // namespace corvetail::app::downloads
