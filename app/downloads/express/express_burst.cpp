/*
 * Plans the requests that follow a seek or an activation and records in PlanningMarks what remains
 * owed. plan_download_burst first clears the download's earlier marks, then picks one of two ways:
 * the exact bytes of a segment window when the router has one starting at the seek's offset, else
 * cursor_burst, which asks for the cursor chunk and perhaps one more. Requests of a cursor burst
 * are opened through the ledger, which may refuse them. Marks are set again where the work could
 * not be done, so a later pass can take it up.
 */
#include "app/downloads/express/express_burst.hpp"

#include "app/downloads/background/chunk_plan.hpp"
#include "app/downloads/express/segment_window.hpp"

namespace corvetail::app::downloads {
namespace {

// An index past the bitmap's end counts as not missing, so callers need no bounds check of their
// own.
bool missing(const DownloadJob& job, std::uint64_t index) {
  return index < job.chunk_bitmap.size() && job.chunk_bitmap[index] == 0;
}

/// The next missing chunk after `cursor_chunk`, among the first two missing from the cursor on
/// (before wrapping round), when it is not in flight.
std::optional<std::uint64_t> second_chunk(const DownloadJob& job, std::uint64_t first,
                                          const std::set<std::uint64_t>& in_flight) {
  // Chunks in flight use up the count of two as well. With 4, 5 and 9 missing and `first` at 4,
  // chunk 5 is returned, or nothing when 5 is in flight; 9 is not reached. With `first` at 5
  // because 4 is in flight, both counted chunks are at or before it and there is no second one.
  std::size_t seen = 0;
  for (auto index = job.first_missing; index < job.chunk_bitmap.size() && seen < 2; ++index) {
    if (!missing(job, index)) continue;
    ++seen;
    if (index > first && !in_flight.contains(index)) return index;
  }
  return std::nullopt;
}

std::uint8_t second_urgency(const PlannedDownload& download, std::uint64_t chunk, std::uint64_t chunk_size) {
  switch (download.attention) {
    case ExpressAttention::Watched:
      return 1;
    case ExpressAttention::FreshGesture:
      return 2;
    // Playing is what reaches this case, as plan_download_burst turns None away earlier.
    default: {
      // The playhead is in bytes and is divided down to a chunk index; without one the head is
      // `first_missing` itself.
      const auto head = download.playhead.value_or(download.job->first_missing * chunk_size) / chunk_size;
      // `chunk >= head` must come first, since the unsigned difference would wrap for a chunk
      // behind the head.
      return chunk >= head && chunk - head < kPlayingZone ? 1 : 3;
    }
  }
}

/// The window the seek is for, keeping what an earlier burst of the same window counted.
SegmentFetch fetch_for(const SegmentWindow& window, p2p::Instant noted_at, const std::optional<SegmentFetch>& old,
                       bool on_activation) {
  SegmentFetch fetch{window.segment, window.start, window.end, 0, 0, noted_at, on_activation, false, false};
  // Segment, start and end must all agree. The old fetch is then kept whole, with its own time
  // instead of `noted_at`, and only `on_activation` comes from this burst.
  if (old && old->segment == window.segment && old->start == window.start && old->end == window.end) {
    fetch = *old;
    fetch.on_activation = on_activation;
  }
  return fetch;
}

BurstOutcome cursor_burst(const PlannedDownload& download, const std::optional<std::string>& watched,
                          const PlanningView& view, PlanningMarks& marks) {
  const auto& job = *download.job;
  const auto in_flight = view.ledger.ledger_chunks_in_flight(job.cid, view.now);
  const auto first = cursor_chunk(job, in_flight);
  if (!first) {
    const auto n = job.chunk_bitmap.size();
    // No chunk to ask for has two causes, told apart over the same window that cursor_chunk
    // scanned: if something is missing there, all of it is in flight; if not, that stretch is on
    // disk.
    bool any_missing = false;
    for (auto index = std::min<std::uint64_t>(n, job.first_missing);
         index < std::min<std::uint64_t>(n, job.first_missing + kCursorWindow); ++index) {
      any_missing = any_missing || missing(job, index);
    }
    return {any_missing ? BurstTag::OnTheWay : BurstTag::OnDisk, {}};
  }
  const auto open = [&](AskedRange range, std::uint8_t urgency, bool tail) -> std::optional<RangeRequest> {
    const auto outcome =
        ledger_request_chunk(view.ledger, job, job.sources, range, urgency, tail, view.chunk_size, view.now);
    if (const auto* opened = std::get_if<Opened>(&outcome)) return RangeRequest{range, *opened};
    return std::nullopt;
  };
  const auto range = first_chunk_range(job, *first, view.buffer, view.chunk_size);
  // A chunk still missing in the bitmap can already lie complete in the range buffer, which leaves
  // nothing to ask for.
  if (!range) return {BurstTag::OnDisk, {}};
  auto cursor_request = open(*range, kUrgencyNow, false);
  if (!cursor_request) {
    // plan_download_burst erased this mark on entry; setting it again keeps the refused chunk
    // owed.
    marks.cursor_chunk_due.insert(job.cid);
    return {BurstTag::SlotTaken, {}};
  }
  BurstOutcome outcome{BurstTag::CursorChunk, {*cursor_request}};
  const auto next = second_chunk(job, *first, in_flight);
  if (!next) return outcome;
  const bool in_view = watched && *watched == job.cid;
  // The download in view is exempt from the express budget, but not from its own window or the
  // writer backlog checked below.
  const bool capacity =
      in_view || view.ledger.ledger_count_in_flight(kLaneExpress, watched ? std::optional<std::string_view>(*watched)
                                                                          : std::nullopt) < kExpressBudget;
  const bool room = view.ledger.ledger_requests_for_cid(job.cid) < express_window_size(download, view.chunk_size);
  // The second chunk is optional: when a limit or the ledger stops it, the outcome stands with the
  // cursor chunk alone and no mark is left for it.
  if (capacity && room && writer_backlog(job) <= kWriterBacklogMax) {
    if (const auto second_range = first_chunk_range(job, *next, view.buffer, view.chunk_size)) {
      if (auto second = open(*second_range, second_urgency(download, *next, view.chunk_size), true)) {
        outcome.requests.push_back(*second);
      }
    }
  }
  return outcome;
}

}  // namespace

std::optional<std::uint64_t> cursor_chunk(const DownloadJob& job, const std::set<std::uint64_t>& in_flight) {
  const auto n = job.chunk_bitmap.size();
  // Both ends are clamped to the bitmap, so a `first_missing` at or past its end gives an empty
  // scan. The scan does not wrap round to earlier chunks.
  const auto from = std::min<std::uint64_t>(n, job.first_missing);
  const auto to = std::min<std::uint64_t>(n, job.first_missing + kCursorWindow);
  for (auto index = from; index < to; ++index) {
    if (missing(job, index) && !in_flight.contains(index)) return index;
  }
  return std::nullopt;
}

BurstOutcome plan_download_burst(const PlannedDownload& download, std::uint64_t offset, bool on_activation,
                                 const std::optional<std::string>& watched, const PlanningView& view,
                                 PlanningMarks& marks) {
  const auto& job = *download.job;
  // The marks of an earlier burst are dropped before anything is decided, so each return below
  // must set again what is still owed. A demoted download leaves with none.
  marks.cursor_chunk_due.erase(job.cid);
  std::optional<SegmentFetch> old;
  if (auto found = marks.segment_fetches.find(job.cid); found != marks.segment_fetches.end()) {
    // Copied before the erase, which destroys the entry; fetch_for needs it to carry the counts
    // over.
    old = found->second;
    marks.segment_fetches.erase(found);
  }
  if (download.attention == ExpressAttention::None) return {BurstTag::Demoted, {}};
  auto window = view.router.segment_window(job.cid, view.now);
  // A window that starts elsewhere belongs to another position than this seek, so the burst falls
  // back to the cursor.
  if (window && window->first.start != offset) window.reset();
  // Without sources the debt is noted in the form the work would have taken: the cursor chunk, or
  // the window's fetch flagged for planning.
  if (job.sources.empty()) {
    if (!window) {
      marks.cursor_chunk_due.insert(job.cid);
    } else {
      auto fetch = fetch_for(window->first, window->second, old, on_activation);
      fetch.needs_planning = true;
      marks.segment_fetches.insert_or_assign(job.cid, fetch);
    }
    return {BurstTag::NoSources, {}};
  }
  if (window) {
    auto fetch = fetch_for(window->first, window->second, old, on_activation);
    auto outcome = request_segment_window(WindowPlanning{view.ledger, view.buffer, view.chunk_size, view.now}, job, fetch);
    // Stored whatever the outcome, since the entry was erased above; the next burst for the same
    // window continues from it.
    marks.segment_fetches.insert_or_assign(job.cid, fetch);
    return outcome;
  }
  return cursor_burst(download, watched, view, marks);
}

}  // namespace corvetail::app::downloads
