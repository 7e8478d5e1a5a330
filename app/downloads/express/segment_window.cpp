/*
 * Plans and tracks the exact byte ranges of a player's segment window. The missing bytes are
 * computed from the chunk bitmap, the range buffer and the requests in flight, then shaped into a
 * run of pieces, and the ledger opens the first piece before the others are attached to its
 * source. The same computation, with nothing given as in flight, tells whether a window's bytes
 * are really present, which is how completion is decided. The fetch record carries the state
 * between calls: whether planning is still needed, what was sent, and whether the window is
 * complete.
 */
#include "app/downloads/express/segment_window.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "app/downloads/background/chunk_plan.hpp"
#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

/// Urgency of a failed window piece asked again.
constexpr std::uint8_t kRetryUrgency = 1;

std::uint64_t bytes_of(const std::vector<RangeRequest>& requests) {
  std::uint64_t bytes = 0;
  for (const auto& request : requests) bytes += request.range.length;
  return bytes;
}

/// The rest of the run on the first piece's source; none when the ledger refuses the set.
std::vector<RangeRequest> attach_companions(const WindowPlanning& with, const DownloadJob& job, const Opened& first,
                                            const std::vector<AskedRange>& rest) {
  if (rest.empty()) return {};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  for (const auto& piece : rest) pieces.emplace_back(piece.offset, piece.length);
  auto attached = with.ledger.ledger_attach_pieces(first.source, first.request_id, job.cid, pieces, with.now);
  if (!attached) return {};
  std::vector<RangeRequest> requests;
  // Pairs by position, so it relies on the ledger answering in the order of the pieces and with no
  // more entries than were asked.
  for (std::size_t i = 0; i < attached->size(); ++i) requests.push_back(RangeRequest{rest[i], (*attached)[i]});
  return requests;
}

}  // namespace

std::vector<AskedRange> window_missing_ranges(const DownloadJob& job, std::uint64_t start, std::uint64_t end,
                                              const InFlightByChunk& in_flight, const RangeBuffer& buffer,
                                              std::uint64_t chunk_size) {
  // A window reaching past the file is clipped to it. The empty check that follows also keeps `end
  // - 1` from wrapping around when `end` is zero.
  end = std::min(end, job.total_size);
  std::vector<AskedRange> missing;
  if (start >= end) return missing;
  const auto n = job.chunk_bitmap.size();
  // `end` is exclusive, hence the minus one: with 1,000-byte chunks, the window [1,500, 3,000)
  // covers chunks 1 and 2, not 3.
  for (auto i = start / chunk_size; i <= (end - 1) / chunk_size; ++i) {
    if (i >= n || job.chunk_bitmap[i] != 0) continue;
    const auto chunk_start = i * chunk_size;
    const auto length = chunk_length(i, job.total_size, chunk_size);
    const auto from = std::max(start, chunk_start);
    const auto to = std::min(chunk_start + length, end);
    std::vector<ByteRange> gaps;
    // Gaps are file offsets and are clipped to the window's share of this chunk. One lying wholly
    // outside turns inverted and is dropped: with `from` at 1,500, the gap [1,000, 1,200) becomes
    // [1,500, 1,200).
    for (auto [gap_start, gap_end] : buffer.chunk_missing_ranges(job.cid, i, length)) {
      gap_start = std::max(gap_start, from);
      gap_end = std::min(gap_end, to);
      if (gap_start < gap_end) gaps.emplace_back(gap_start, gap_end);
    }
    const auto held = in_flight.find(i);
    // Without holders the gaps stay whole, so a caller passing an empty map learns what is absent
    // from disk and buffer, requested or not.
    auto left = cut_out_held(gaps, held == in_flight.end() ? std::vector<ChunkHolder>{} : held->second);
    missing.insert(missing.end(), left.begin(), left.end());
  }
  return missing;
}

std::vector<AskedRange> window_run_pieces(const std::vector<AskedRange>& missing) {
  std::vector<AskedRange> pieces;
  std::uint64_t taken = 0;
  for (const auto& range : missing) {
    // After 3,000,000 bytes, a range of 2,000,000 is cut to the 1,194,304 left in the budget.
    // After 4,000,000, a range of 500,000 is left out entirely, because the remaining 194,304
    // would make too small a piece.
    if (taken + range.length <= kWindowRunBudget) {
      pieces.push_back(range);
      taken += range.length;
      continue;
    }
    // Cut only when what is cut off is worth a request of its own (at least 256 KiB).
    if (taken <= kWindowCutAtMost) pieces.push_back(AskedRange{range.offset, kWindowRunBudget - taken});
    // Shorter ranges further on are not tried, so the run takes the missing bytes strictly in
    // order from the window's start.
    break;
  }
  if (pieces.size() > kWindowPiecesMax) pieces.resize(kWindowPiecesMax);
  // One range of 4,194,304 ends as six pieces, four of 524,288 and two of 1,048,576, as the first
  // of the longest is halved each time. A range of 600,000 stops at two pieces of 300,000.
  while (pieces.size() < kWindowPiecesMax) {
    const auto longest = std::max_element(pieces.begin(), pieces.end(),
                                          [](const auto& a, const auto& b) { return a.length < b.length; });
    if (longest == pieces.end() || longest->length < kWindowPieceSplitFrom) break;
    const auto half = longest->length / 2;
    const AskedRange rest{longest->offset + half, longest->length - half};
    longest->length = half;
    // The second half goes right behind the first, which keeps the pieces ascending. The insertion
    // may invalidate `longest`, so it is looked up anew in each round.
    pieces.insert(longest + 1, rest);
  }
  return pieces;
}

BurstOutcome request_segment_window(const WindowPlanning& with, const DownloadJob& job, SegmentFetch& fetch) {
  const auto in_flight = with.ledger.ledger_chunk_holders(job.cid, with.now);
  const auto missing = window_missing_ranges(job, fetch.start, fetch.end, in_flight, with.buffer, with.chunk_size);
  if (missing.empty()) {
    fetch.needs_planning = false;
    // Looks again while ignoring requests in flight: bytes still missing now are on their way, and
    // none missing means that all are on disk or buffered.
    const bool asked = !window_missing_ranges(job, fetch.start, fetch.end, {}, with.buffer, with.chunk_size).empty();
    return {asked ? BurstTag::OnTheWay : BurstTag::OnDisk, {}};
  }
  const auto pieces = window_run_pieces(missing);
  // There is a front piece whenever something is missing, because the first range either fits the
  // budget or is cut to it.
  const auto first = ledger_request_chunk(with.ledger, job, job.sources, pieces.front(), kUrgencyNow, false,
                                          with.chunk_size, with.now);
  const auto* opened = std::get_if<Opened>(&first);
  if (!opened) {
    // The window stays marked as unplanned, since no request was opened for it.
    fetch.needs_planning = true;
    return {BurstTag::SlotTaken, {}, std::get<Refused>(first).healthy_refusal};
  }
  fetch.needs_planning = false;
  BurstOutcome outcome{BurstTag::SegmentWindow, {RangeRequest{pieces.front(), *opened}}};
  auto companions = attach_companions(with, job, *opened, std::vector<AskedRange>(pieces.begin() + 1, pieces.end()));
  outcome.requests.insert(outcome.requests.end(), companions.begin(), companions.end());
  // Counts only what the ledger opened; if it refused the companions, that is the first piece
  // alone.
  const auto bytes = bytes_of(outcome.requests);
  fetch.requests_sent += outcome.requests.size();
  fetch.bytes_requested += bytes;
  spdlog::info("[RANGO] {} seg#{} [{}, {}) {} KB: {} pieza(s) a {} ({})", truncate_utf8(job.cid, 16), fetch.segment,
               fetch.start, fetch.end, kilobytes_up(bytes), outcome.requests.size(), core::peer_short(opened->source),
               fetch.on_activation ? "al activar" : "salto");
  return outcome;
}

void mark_complete_segment_windows(SegmentFetches& fetches, const std::vector<DownloadJob>& active,
                                   const RangeBuffer& buffer, std::uint64_t chunk_size, p2p::Instant now) {
  for (auto& [cid, fetch] : fetches) {
    if (fetch.complete) continue;
    const auto job = std::find_if(active.begin(), active.end(), [&cid = cid](const auto& held) { return held.cid == cid; });
    // A window whose download is not in `active` keeps its state. Bytes merely requested do not
    // count as present, hence the empty in-flight map.
    if (job == active.end() || !window_missing_ranges(*job, fetch.start, fetch.end, {}, buffer, chunk_size).empty()) {
      continue;
    }
    fetch.needs_planning = false;
    fetch.complete = true;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - fetch.noted_at).count();
    spdlog::info("[RANGO] {} seg#{} completo en {} ms desde la pista ({} pieza(s), {} KB)", truncate_utf8(cid, 16),
                 fetch.segment, millis, fetch.requests_sent, kilobytes_up(fetch.bytes_requested));
  }
}

std::optional<std::pair<std::size_t, RangeRequest>> retry_failed_range(const WindowPlanning& with,
                                                                       const std::vector<DownloadJob>& active,
                                                                       const FailedRangeReply& failed,
                                                                       SegmentFetches& fetches) {
  const auto fetch = fetches.find(failed.cid);
  const auto& range = failed.range;
  // Both ranges are half-open, so a piece ending exactly where the window starts does not belong
  // to it.
  if (fetch == fetches.end() || range.offset >= fetch->second.end || fetch->second.start >= range.end()) {
    return std::nullopt;
  }
  const auto job = std::find_if(active.begin(), active.end(), [&](const auto& held) { return held.cid == failed.cid; });
  if (job == active.end()) return std::nullopt;
  // One chunk is enough to check, because window pieces are cut chunk by chunk and do not cross a
  // boundary.
  const auto chunk = range.offset / with.chunk_size;
  if (chunk >= job->chunk_bitmap.size() || job->chunk_bitmap[chunk] != 0) return std::nullopt;
  // Another reply may have brought these bytes in the meantime.
  if (with.buffer.range_fully_buffered(failed.cid, range.offset, range.end())) return std::nullopt;
  std::vector<p2p::PeerId> others;
  std::copy_if(job->sources.begin(), job->sources.end(), std::back_inserter(others),
               [&](const auto& peer) { return peer != failed.peer; });
  // Asked as a tail of the window's urgent request: the other sources stand by for that request,
  // and this piece is what they stand by for.
  const auto outcome =
      ledger_request_chunk(with.ledger, *job, others, range, kRetryUrgency, true, with.chunk_size, with.now);
  const auto* opened = std::get_if<Opened>(&outcome);
  if (!opened) return std::nullopt;
  // Noted only once a request has opened, under the new source and with the reason for the change.
  note_received_range(fetches, failed.cid, range.offset, range.length, opened->source,
                      failed.kind == FailedRangeReply::Kind::Error ? RerouteReason::Failed : RerouteReason::Length);
  // The position refers to `active` as passed in, so it holds only while that list is unchanged.
  return std::pair{static_cast<std::size_t>(job - active.begin()), RangeRequest{range, *opened}};
}

}  // namespace corvetail::app::downloads
