/*
 * Handles the sources the ledger newly finds mute. For each one, its urgent express requests are
 * offered, one by one, to the sources of the job that still lacks the chunk; a granted request
 * starts at once and joins the running set. After that, jobs left with the mute source alone may
 * be marked for rescue, one line is logged, and the partial ranges are noted with the source that
 * took them.
 */
#include "app/downloads/jobs/mute_sources.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <tuple>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/ledger/ledger_lines.hpp"

namespace corvetail::app::downloads {
namespace {

struct Reasked {
  std::string cid;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  p2p::PeerId source;
};

// Urgencies 0 to 2 pass. Urgency outranks position: urgency 0 at chunk 9 goes before urgency 1 at
// chunk 2, so the ledger's limited admission is offered to the most urgent first.
std::vector<SentRequest> express_requests_by_urgency(const SourceSnapshot& snapshot) {
  std::vector<SentRequest> selected;
  for (const auto& request : snapshot.requests) {
    if (request.lane == kLaneExpress && request.urgency < kReaskedUrgencyBelow) selected.push_back(request);
  }
  std::stable_sort(selected.begin(), selected.end(), [](const SentRequest& a, const SentRequest& b) {
    return std::tie(a.urgency, a.chunk_index, a.offset) < std::tie(b.urgency, b.chunk_index, b.offset);
  });
  return selected;
}

// Null when no job of the content id lacks the chunk or its index lies past the bitmap; the
// request is then not repeated. The pointer holds only while the vector is not resized.
DownloadJob* job_missing(std::vector<DownloadJob>& jobs, const SentRequest& request) {
  for (auto& job : jobs) {
    if (job.cid == request.cid && request.chunk_index < job.chunk_bitmap.size() &&
        !job.chunk_bitmap[request.chunk_index]) {
      return &job;
    }
  }
  return nullptr;
}

// The first test also keeps the subtraction from wrapping below zero. In an object of 2.5 chunks,
// half a chunk asked at offset 2 chunks is whole, since nothing more remains; the same length at
// offset 0 is partial.
bool partial_of(const DownloadJob& job, std::uint64_t offset, std::uint64_t length) {
  return offset >= job.total_size || offset % kChunkSize != 0 || length < std::min(kChunkSize, job.total_size - offset);
}

/// Asks the request again of the job's other sources; the source that took it, if any.
std::optional<p2p::PeerId> reask(const AppState& state, const DownloadJob& job, const SentRequest& request,
                                 const p2p::PeerId& mute, LaneTransfers& transfers,
                                 p2p::FuturesUnordered<ChunkTaskResult>& running, p2p::Instant now) {
  auto& parts = *state.downloads;
  if (request.partial &&
      parts.range_buffer->range_fully_buffered(request.cid, request.offset, request.offset + request.length)) {
    return std::nullopt;
  }
  const auto holders = parts.ledger->ledger_sources_for_chunk(request.cid, request.chunk_index);
  // The ledger already lists another peer for this chunk, so asking again would only duplicate
  // that request.
  if (std::any_of(holders.begin(), holders.end(), [&](const p2p::PeerId& peer) { return peer != mute; })) {
    return std::nullopt;
  }
  const ChunkRequestSpec spec{request.cid,     request.offset / kChunkSize, request.offset, request.length,
                              kLaneExpress,    request.urgency,
                              partial_of(job, request.offset, request.length), false};
  // The job's sources still include the mute one; the ledger skips a source already asked for the
  // chunk and may admit none, in which case nothing starts.
  const auto opened = parts.ledger->ledger_open_request(job.sources, spec, now);
  const auto* granted = std::get_if<Opened>(&opened);
  if (!granted) return std::nullopt;
  running.push(transfers.request_range(job, request.offset, request.length, *granted));
  return granted->source;
}

void mark_stranded_jobs(const AppState& state, std::vector<DownloadJob>& jobs, const p2p::PeerId& mute,
                        const std::optional<std::string>& playing, const RecentGestures& gestures, p2p::Instant now) {
  for (auto& job : jobs) {
    if (job.sources.size() != 1 || job.sources.front() != mute) continue;
    // A mark set earlier, of whatever kind, stays as it is.
    if (job.rescue_mark.kind != RescueMark::Kind::Unmarked) continue;
    const auto verdict = abandoned_hold_verdict(job.cid, playing, gestures, state, now);
    if (verdict == AttentionVerdict::VideoPlaying || verdict == AttentionVerdict::Attention) {
      job.rescue_mark = RescueMark{RescueMark::Kind::MuteSource, mute};
    }
  }
}

}  // namespace

void reassign_mute_source_chunks(const AppState& state, std::vector<DownloadJob>& jobs,
                                 const std::optional<std::string>& playing, const RecentGestures& gestures,
                                 SegmentFetches& fetches, LaneTransfers& transfers,
                                 p2p::FuturesUnordered<ChunkTaskResult>& running, p2p::Instant now) {
  for (const auto& snapshot : state.downloads->ledger->ledger_mute_sweep(now)) {
    std::uint64_t asked = 0;
    std::vector<Reasked> partials;
    for (const auto& request : express_requests_by_urgency(snapshot)) {
      auto* job = job_missing(jobs, request);
      if (!job) continue;
      const auto taken = reask(state, *job, request, snapshot.source, transfers, running, now);
      if (!taken) continue;
      ++asked;
      if (request.partial) partials.push_back(Reasked{request.cid, request.offset, request.length, *taken});
    }
    mark_stranded_jobs(state, jobs, snapshot.source, playing, gestures, now);
    spdlog::info("{}", format_mute_line(snapshot, asked));
    for (const auto& range : partials) {
      note_received_range(fetches, range.cid, range.offset, range.length, range.source, RerouteReason::Mute);
    }
  }
}

}  // namespace corvetail::app::downloads
