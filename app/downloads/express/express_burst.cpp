#include "app/downloads/express/express_burst.hpp"

#include "app/downloads/background/chunk_plan.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {
namespace {

bool missing(const DownloadJob& job, std::uint64_t index) {
  return index < job.chunk_bitmap.size() && job.chunk_bitmap[index] == 0;
}

/// The next missing chunk after `cursor_chunk`, among the first two missing from the cursor on
/// (before wrapping round), when it is not in flight.
std::optional<std::uint64_t> second_chunk(const DownloadJob& job, std::uint64_t first,
                                          const std::set<std::uint64_t>& in_flight) {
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
    default: {
      const auto head = download.playhead.value_or(download.job->first_missing * chunk_size) / chunk_size;
      return chunk >= head && chunk - head < kPlayingZone ? 1 : 3;
    }
  }
}

}  // namespace

std::string describe_burst_outcome(const BurstOutcome& outcome) {
  switch (outcome.tag) {
    case BurstTag::CursorChunk:
      return "hueco del salto a " + core::peer_short(outcome.requests.front().opened.source);
    case BurstTag::OnDisk:
      return "ya en disco";
    case BurstTag::OnTheWay:
      return "ya en camino";
    case BurstTag::NoSources:
      return "sin fuentes (pendiente)";
    case BurstTag::SlotTaken:
      return "hueco ocupado";
    case BurstTag::Demoted:
      break;
  }
  return "se degrada al fondo";
}

std::optional<std::uint64_t> cursor_chunk(const DownloadJob& job, const std::set<std::uint64_t>& in_flight) {
  const auto n = job.chunk_bitmap.size();
  const auto from = std::min<std::uint64_t>(n, job.first_missing);
  const auto to = std::min<std::uint64_t>(n, job.first_missing + kCursorWindow);
  for (auto index = from; index < to; ++index) {
    if (missing(job, index) && !in_flight.contains(index)) return index;
  }
  return std::nullopt;
}

BurstOutcome plan_download_burst(const PlannedDownload& download, const std::optional<std::string>& watched,
                                 std::uint64_t chunk_size, ChunkLedger& ledger, p2p::Instant now) {
  const auto& job = *download.job;
  if (download.attention == ExpressAttention::None) return {BurstTag::Demoted, {}, false};
  if (job.sources.empty()) return {BurstTag::NoSources, {}, true};
  const auto in_flight = ledger.ledger_chunks_in_flight(job.cid, now);
  const auto first = cursor_chunk(job, in_flight);
  if (!first) {
    const auto n = job.chunk_bitmap.size();
    bool any_missing = false;
    for (auto index = std::min<std::uint64_t>(n, job.first_missing);
         index < std::min<std::uint64_t>(n, job.first_missing + kCursorWindow); ++index) {
      any_missing = any_missing || missing(job, index);
    }
    return {any_missing ? BurstTag::OnTheWay : BurstTag::OnDisk, {}, false};
  }
  const auto open = [&](std::uint64_t chunk, std::uint8_t urgency) -> std::optional<BurstRequest> {
    const auto length = chunk_length(chunk, job.total_size, chunk_size);
    ChunkRequestSpec spec{job.cid, chunk, chunk * chunk_size, length, kLaneExpress, urgency, false, false};
    const auto outcome = ledger.ledger_open_request(job.sources, spec, now);
    if (const auto* opened = std::get_if<Opened>(&outcome)) return BurstRequest{chunk, length, *opened};
    return std::nullopt;
  };
  auto cursor_request = open(*first, kUrgencyNow);
  if (!cursor_request) return {BurstTag::SlotTaken, {}, true};
  BurstOutcome outcome{BurstTag::CursorChunk, {*cursor_request}, false};
  const auto next = second_chunk(job, *first, in_flight);
  if (!next) return outcome;
  const bool in_view = watched && *watched == job.cid;
  const bool capacity =
      in_view || ledger.ledger_count_in_flight(kLaneExpress, watched ? std::optional<std::string_view>(*watched)
                                                                     : std::nullopt) < kExpressBudget;
  const bool room = ledger.ledger_requests_for_cid(job.cid) < express_window_size(download, chunk_size);
  if (capacity && room && writer_backlog(job) <= kWriterBacklogMax) {
    if (auto second = open(*next, second_urgency(download, *next, chunk_size))) outcome.requests.push_back(*second);
  }
  return outcome;
}

}  // namespace corvetail::app::downloads
