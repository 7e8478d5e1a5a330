#include "app/downloads/express/express_planning.hpp"

#include <algorithm>
#include <tuple>

#include "app/downloads/background/chunk_plan.hpp"
#include "app/downloads/express/express_burst.hpp"

namespace corvetail::app::downloads {
namespace {

struct Candidate {
  std::uint8_t urgency = 0;
  std::uint8_t rank = 0;
  std::size_t download = 0;
  std::size_t sequence = 0;
  std::uint64_t chunk = 0;
  auto key() const { return std::tie(urgency, rank, download, sequence); }
};

bool missing(const DownloadJob& job, std::uint64_t index) {
  return index < job.chunk_bitmap.size() && job.chunk_bitmap[index] == 0;
}

std::uint64_t playhead_byte(const PlannedDownload& download, std::uint64_t chunk_size) {
  return download.playhead.value_or(download.job->first_missing * chunk_size);
}

/// Chunk 0 and the player's wanted chunks first, then round the object from the cursor.
std::vector<std::uint64_t> chunk_order(const PlannedDownload& download, std::uint64_t chunk_size) {
  const auto& job = *download.job;
  std::vector<std::uint64_t> order;
  std::set<std::uint64_t> seen;
  const auto take = [&](std::uint64_t index) {
    if (missing(job, index) && seen.insert(index).second) order.push_back(index);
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
      const auto head = playhead_byte(download, chunk_size) / chunk_size;
      return chunk >= head && chunk < head + kPlayingZone ? 1 : 3;
    }
    default:
      return 2;
  }
}

}  // namespace

std::uint64_t express_window_size(const PlannedDownload& download, std::uint64_t chunk_size) {
  const auto& job = *download.job;
  const auto base = download_window(job.sources.size());
  switch (download.attention) {
    case ExpressAttention::Watched:
      return kRequestsPerSource;
    case ExpressAttention::Playing: {
      const auto n = job.chunk_bitmap.size();
      const auto pos = playhead_byte(download, chunk_size);
      const auto end = pos > UINT64_MAX - kPlayheadAhead ? UINT64_MAX : pos + kPlayheadAhead;
      std::uint64_t gaps = 0;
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
                                  const std::optional<std::string>& watched, std::uint64_t chunk_size,
                                  ChunkLedger& ledger, p2p::Instant now,
                                  std::set<std::string, std::less<>>& cursor_chunk_due) {
  ExpressPlan plan;
  std::vector<std::uint64_t> room(downloads.size(), 0);
  std::vector<Candidate> candidates;
  for (std::size_t d = 0; d < downloads.size(); ++d) {
    const auto& download = downloads[d];
    const auto& job = *download.job;
    if (download.attention == ExpressAttention::None || job.sources.empty()) continue;
    const auto asked = ledger.ledger_chunks_in_flight(job.cid, now);
    std::optional<std::uint64_t> owed;
    if (cursor_chunk_due.contains(job.cid)) {
      owed = cursor_chunk(job, asked);
      if (owed) {
        candidates.push_back(Candidate{kUrgencyNow, rank_of(download.attention), d, 0, *owed});
      } else {
        cursor_chunk_due.erase(job.cid);
      }
    }
    if (writer_backlog(job) > kWriterBacklogMax) {
      plan.held.insert(job.cid);
      continue;
    }
    const auto window = express_window_size(download, chunk_size);
    const auto in_flight = ledger.ledger_requests_for_cid(job.cid);
    room[d] = window > in_flight ? window - in_flight : 0;
    std::size_t taken = 0;
    for (auto chunk : chunk_order(download, chunk_size)) {
      if (taken == room[d]) break;
      if (asked.contains(chunk) || chunk == owed) continue;
      ++taken;
      candidates.push_back(Candidate{urgency_of(download, chunk, chunk_size), rank_of(download.attention), d, taken,
                                     chunk});
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  const auto counted = ledger.ledger_count_in_flight(kLaneExpress, watched ? std::optional<std::string_view>(*watched)
                                                                           : std::nullopt);
  auto budget = counted >= kExpressBudget ? 0 : kExpressBudget - counted;
  for (const auto& candidate : candidates) {
    const auto& job = *downloads[candidate.download].job;
    const bool in_view = watched && *watched == job.cid;
    const bool owed = candidate.urgency == kUrgencyNow;
    if (!owed && room[candidate.download] == 0) continue;
    if (!owed && budget == 0 && !in_view) {
      plan.held.insert(job.cid);
      continue;
    }
    ChunkRequestSpec spec{job.cid,       candidate.chunk,    candidate.chunk * chunk_size,
                          chunk_length(candidate.chunk, job.total_size, chunk_size),
                          kLaneExpress,  candidate.urgency, false,
                          false};
    auto outcome = ledger.ledger_open_request(job.sources, spec, now);
    if (auto* refused = std::get_if<Refused>(&outcome)) {
      if (refused->healthy_refusal) plan.held.insert(job.cid);
      continue;
    }
    plan.opened.push_back(PlannedRequest{candidate.download, candidate.chunk, candidate.urgency, std::get<Opened>(outcome)});
    if (owed) {
      cursor_chunk_due.erase(job.cid);
      continue;
    }
    room[candidate.download] -= 1;
    if (!in_view) budget -= 1;
  }
  return plan;
}

}  // namespace corvetail::app::downloads
