/*
 * Plans one pass in two stages. The first walks the downloads, opens pieces of their segment
 * windows on the spot and collects the other ranges as candidates; the second sorts the candidates
 * of the whole lane together and opens them through the ledger while room and budget last. The
 * ledger is the shared state: room and budget come from its in-flight counts, read after the
 * segment windows are planned. The marks carry debts from one pass to the next and are updated in
 * place.
 */
#include "app/downloads/express/express_planning.hpp"

#include <algorithm>
#include <tuple>

#include "app/downloads/background/chunk_plan.hpp"
#include "app/downloads/express/express_burst.hpp"
#include "app/downloads/express/segment_window.hpp"

namespace corvetail::app::downloads {
namespace {

/// Ahead of the playhead, or a piece before the segment window: asked when nothing else is.
constexpr std::uint8_t kUrgencyAhead = 3;

// Compared by key alone, lowest first. The pair of download and sequence is unique within a pass,
// so std::sort, which is not stable, still gives one fixed order.
struct Candidate {
  std::uint8_t urgency = 0;
  std::uint8_t rank = 0;
  std::size_t download = 0;
  std::size_t sequence = 0;
  AskedRange range;
  bool tail = false;
  auto key() const { return std::tie(urgency, rank, download, sequence); }
};

// A zero in the bitmap means missing. An index past its end counts as not missing, so a wanted
// range reaching beyond the object adds nothing to the order.
bool piece_missing(const DownloadJob& job, std::uint64_t index) {
  return index < job.chunk_bitmap.size() && job.chunk_bitmap[index] == 0;
}

// Without a known playhead, the start of the first missing chunk stands in for it.
std::uint64_t playhead_byte(const PlannedDownload& download, std::uint64_t chunk_size) {
  return download.playhead.value_or(download.job->first_missing * chunk_size);
}

/// Chunk 0 and the player's wanted chunks first, then round the object from the cursor.
std::vector<std::uint64_t> chunk_order(const PlannedDownload& download, std::uint64_t chunk_size) {
  const auto& job = *download.job;
  std::vector<std::uint64_t> order;
  std::set<std::uint64_t> seen;
  // The first mention of a chunk fixes its place: if 7 is wanted by the player, the later walk
  // from the cursor skips it.
  const auto take = [&](std::uint64_t index) {
    if (piece_missing(job, index) && seen.insert(index).second) order.push_back(index);
  };
  take(0);
  if (download.wanted) {
    for (auto index : chunks_covering_ranges(*download.wanted, job.chunk_bitmap.size(), chunk_size)) take(index);
  }
  for (auto index : pending_chunks(job, std::nullopt, chunk_size)) take(index);
  return order;
}

/// Between equal urgencies: what plays first, then what is in view, then a fresh gesture.
std::uint8_t rank_of(ExpressAttention attention) {
  switch (attention) {
    case ExpressAttention::Playing:
      return 0;
    case ExpressAttention::Watched:
      return 1;
    case ExpressAttention::FreshGesture:
      return 2;
    // Planning passes over downloads without attention before it asks for a rank, so the 3 below
    // is a fallback.
    case ExpressAttention::None:
      break;
  }
  return 3;
}

std::uint8_t urgency_of(const PlannedDownload& download, std::uint64_t chunk, std::uint64_t chunk_size) {
  switch (download.attention) {
    case ExpressAttention::Watched:
      return 1;
    case ExpressAttention::Playing: {
      // With the playhead in chunk 10, chunks 10 to 12 get 1, while 13 and also 9, behind the
      // playhead, get 3.
      const auto head = playhead_byte(download, chunk_size) / chunk_size;
      return chunk >= head && chunk < head + kPlayingZone ? 1 : kUrgencyAhead;
    }
    default:
      return 2;
  }
}

/// A range overlapping the segment window is urgent; a piece of a chunk before it can wait.
std::uint8_t window_urgency(std::uint8_t urgency, const AskedRange& range, bool partial,
                            const SegmentFetch* window) {
  if (!window) return urgency;
  // Only pieces are put off: a whole chunk before the window keeps its own urgency. Ends are
  // exclusive, so for a window of 300 to 500 a piece of 100 to 300 drops to 3, a range of 400 to
  // 600 gets 1, and one starting at 500 is left as it was.
  if (partial && window->start >= range.end()) return kUrgencyAhead;
  if (window->start < range.end() && range.offset < window->end) return 1;
  return urgency;
}

/// The missing chunks right after the one the download's urgent request is bringing, while that
/// request is within its time.
std::set<std::uint64_t> tail_chunks(const DownloadJob& job, const ChunkLedger& ledger, p2p::Instant now) {
  std::set<std::uint64_t> tail;
  const auto frontier = ledger.ledger_urgent_in_time(job.cid, now);
  if (!frontier) return tail;
  // Chunks already here are stepped over without being counted: after an urgent chunk 4, with 5
  // present and 6 missing, the tail is 6.
  for (auto index = *frontier + 1; index < job.chunk_bitmap.size() && tail.size() < kTailChunks; ++index) {
    if (job.chunk_bitmap[index] == 0) tail.insert(index);
  }
  return tail;
}

/// Every source of the download already holds a range of the chunk.
bool asked_of_every_source(const DownloadJob& job, const std::vector<ChunkHolder>& holders) {
  // An empty source list would make this true; planning skips such downloads earlier.
  return std::all_of(job.sources.begin(), job.sources.end(), [&](const auto& peer) {
    return std::any_of(holders.begin(), holders.end(), [&](const auto& holder) { return holder.source == peer; });
  });
}

/// The cid's segment window, planned again while it needs it; dropped once the router no longer
/// holds that window.
void plan_segment_window(std::size_t position, const DownloadJob& job, const PlanningView& view, PlanningMarks& marks,
                         ExpressPlan& plan) {
  auto found = marks.segment_fetches.find(job.cid);
  if (found == marks.segment_fetches.end() || !found->second.needs_planning) return;
  const auto window = view.router.segment_window(job.cid, view.now);
  const auto& fetch = found->second;
  // Segment, start and end must all match. Once the mark is erased, the ordinary candidates of
  // this pass no longer get their urgency from the abandoned window either.
  if (!window || window->first != SegmentWindow{fetch.segment, fetch.start, fetch.end}) {
    marks.segment_fetches.erase(found);
    return;
  }
  const auto outcome =
      request_segment_window(WindowPlanning{view.ledger, view.buffer, view.chunk_size, view.now}, job, found->second);
  const auto first = plan.opened.size();
  // The run's first piece is the urgent request; the ledger attaches the rest to it as urgent.
  for (const auto& request : outcome.requests) {
    // The plan may already hold requests of earlier downloads, so the run's first piece is
    // recognised by the size noted before the loop.
    const std::uint8_t urgency = plan.opened.size() > first ? 1 : kUrgencyNow;
    plan.opened.push_back(
        PlannedRequest{position, request.range.offset / view.chunk_size, urgency, request.opened, request.range});
  }
  if (outcome.tag == BurstTag::SlotTaken && outcome.blocked) plan.held.insert(job.cid);
}

}  // namespace

// Upper limit on the download's requests in flight; planning subtracts those already open to get
// its room.
std::uint64_t express_window_size(const PlannedDownload& download, std::uint64_t chunk_size) {
  const auto& job = *download.job;
  const auto base = download_window(job.sources.size());
  switch (download.attention) {
    case ExpressAttention::Watched:
      return kRequestsPerSource;
    case ExpressAttention::Playing: {
      const auto n = job.chunk_bitmap.size();
      const auto pos = playhead_byte(download, chunk_size);
      // The sum saturates, so a playhead near the top of the range cannot wrap round to a small
      // end.
      const auto end = pos > UINT64_MAX - kPlayheadAhead ? UINT64_MAX : pos + kPlayheadAhead;
      std::uint64_t gaps = 0;
      // Starts at the playhead's own chunk and stops before the chunk holding the end. With 4 MiB
      // chunks and a playhead at 10 MiB, the end is 58 MiB and chunks 2 to 13 are checked. Both
      // bounds are clipped to the bitmap.
      for (auto i = std::min<std::uint64_t>(n, pos / chunk_size); i < std::min<std::uint64_t>(n, end / chunk_size); ++i) {
        if (job.chunk_bitmap[i] == 0) ++gaps;
      }
      if (gaps == 0) return std::min(kIdlePlayingWindow, base);
      return std::min(download.recently_sought ? kSoughtWindow : kPlayingWindow, base);
    }
    default:
      return std::min<std::uint64_t>(base, 16);
  }
}

ExpressPlan plan_express_requests(const std::vector<PlannedDownload>& downloads,
                                  const std::optional<std::string>& watched, const PlanningView& view,
                                  PlanningMarks& marks) {
  ExpressPlan plan;
  const auto chunk_size = view.chunk_size;
  auto& ledger = view.ledger;
  std::vector<std::uint64_t> room(downloads.size(), 0);
  std::vector<Candidate> candidates;
  for (std::size_t d = 0; d < downloads.size(); ++d) {
    const auto& download = downloads[d];
    const auto& job = *download.job;
    if (download.attention == ExpressAttention::None || job.sources.empty()) continue;
    // Has to come before the holders and in-flight counts are read, so that they can include what
    // it opens. It also precedes the writer backlog check, which therefore does not hold back a
    // segment window.
    plan_segment_window(d, job, view, marks, plan);
    const auto holders = ledger.ledger_chunk_holders(job.cid, view.now);
    std::set<std::uint64_t> asked;
    for (const auto& [chunk, held] : holders) asked.insert(chunk);
    const auto rank = rank_of(download.attention);
    std::optional<std::uint64_t> owed;
    if (marks.cursor_chunk_due.contains(job.cid)) {
      // If nothing is left to ask, the mark goes; if the chunk yields a range, it becomes a
      // candidate; if it yields none, the mark stays for a later pass.
      owed = cursor_chunk(job, asked);
      if (!owed) {
        marks.cursor_chunk_due.erase(job.cid);
      } else if (auto range = first_chunk_range(job, *owed, view.buffer, chunk_size)) {
        candidates.push_back(Candidate{kUrgencyNow, rank, d, 0, *range});
      }
    }
    // A long writer queue stops the ordinary chunks only: the cursor chunk pushed above remains a
    // candidate, since it is opened even with the room left at 0.
    if (writer_backlog(job) > kWriterBacklogMax) {
      plan.held.insert(job.cid);
      continue;
    }
    const auto window = express_window_size(download, chunk_size);
    const auto in_flight = ledger.ledger_requests_for_cid(job.cid);
    // Clamped because the subtraction is unsigned: a window of 6 with 4 in flight leaves 2, and
    // with 8 in flight leaves 0.
    room[d] = window > in_flight ? window - in_flight : 0;
    const auto fetch = marks.segment_fetches.find(job.cid);
    const auto* segment = fetch == marks.segment_fetches.end() ? nullptr : &fetch->second;
    const auto tail = tail_chunks(job, ledger, view.now);
    std::size_t taken = 0;
    std::size_t sequence = 0;
    for (auto chunk : chunk_order(download, chunk_size)) {
      // Chunks are counted here, but room is later spent per request: a chunk split into three
      // pieces counts once now and can use three places when opened.
      if (taken == room[d]) break;
      if (chunk == owed) continue;
      const auto held = holders.find(chunk);
      const auto& chunk_holders = held == holders.end() ? std::vector<ChunkHolder>{} : held->second;
      if (!chunk_holders.empty() && asked_of_every_source(job, chunk_holders)) continue;
      const auto ranges = chunk_request_ranges(job, chunk, chunk_holders, view.buffer, chunk_size);
      if (ranges.empty()) continue;
      ++taken;
      const auto urgency = urgency_of(download, chunk, chunk_size);
      for (const auto& range : ranges) {
        const bool partial = !is_whole_chunk(range.offset, range.length, job.total_size, chunk_size);
        candidates.push_back(Candidate{window_urgency(urgency, range, partial, segment), rank, d, ++sequence, range,
                                       tail.contains(chunk)});
      }
    }
  }
  // Urgency outweighs attention across downloads: a playing download's chunk beyond its zone, at
  // 3, goes after a just-opened one's at 2, although playing has the better rank.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  const auto counted = ledger.ledger_count_in_flight(kLaneExpress, watched ? std::optional<std::string_view>(*watched)
                                                                           : std::nullopt);
  auto budget = counted >= kExpressBudget ? 0 : kExpressBudget - counted;
  for (const auto& candidate : candidates) {
    const auto& job = *downloads[candidate.download].job;
    const bool in_view = watched && *watched == job.cid;
    const bool owed = candidate.urgency == kUrgencyNow;
    if (!owed && room[candidate.download] == 0) continue;
    // The loop goes on once the budget is spent, because candidates of the download in view may
    // still follow.
    if (!owed && budget == 0 && !in_view) {
      plan.held.insert(job.cid);
      continue;
    }
    auto outcome = ledger_request_chunk(ledger, job, job.sources, candidate.range, candidate.urgency, candidate.tail,
                                        chunk_size, view.now);
    // A refusal spends neither room nor budget, so a later candidate can use the place.
    if (auto* refused = std::get_if<Refused>(&outcome)) {
      if (refused->healthy_refusal) plan.held.insert(job.cid);
      continue;
    }
    plan.opened.push_back(PlannedRequest{candidate.download, candidate.range.offset / chunk_size, candidate.urgency,
                                         std::get<Opened>(outcome), candidate.range});
    // The mark is cleared only now that the request is open; after a refusal it stays, and the
    // next pass tries again.
    if (owed) {
      marks.cursor_chunk_due.erase(job.cid);
      continue;
    }
    // Neither count can wrap: a candidate without room was skipped above, and so was one out of
    // view without budget.
    room[candidate.download] -= 1;
    if (!in_view) budget -= 1;
  }
  return plan;
}

}  // namespace corvetail::app::downloads
