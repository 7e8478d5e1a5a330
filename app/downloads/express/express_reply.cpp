/*
 * Routes a finished request by what it asked for and whether its download is still active. Bytes
 * for a download that has left go to the late-reply path, pieces go through the range path with
 * their failure reported back, and whole chunks are applied to the job and refresh its progress.
 */
#include "app/downloads/express/express_reply.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/express/chunk_ranges.hpp"
#include "app/downloads/jobs/late_chunk_reply.hpp"
#include "app/downloads/ledger/ledger_lines.hpp"
#include "app/downloads/transfer/download_progress.hpp"
#include "app/downloads/transfer/range_path.hpp"

namespace corvetail::app::downloads {
namespace {

// Data of the wrong size is a failure too: 900 bytes for a range of 1000 gives Length. Outcomes
// that are neither an error nor data give no failure.
std::optional<FailedRangeReply::Kind> failure_of(const ChunkOutcome& outcome, std::uint64_t length) {
  if (std::holds_alternative<chunk_outcome::Failed>(outcome)) return FailedRangeReply::Kind::Error;
  const auto* data = std::get_if<chunk_outcome::Data>(&outcome);
  if (data && data->bytes.size() != length) return FailedRangeReply::Kind::Length;
  return std::nullopt;
}

ReplyIntake take_range_piece(DownloadJob& job, const AskedRange& asked, const p2p::PeerId& peer, ChunkOutcome outcome,
                             std::uint64_t chunk_size, const ChunkReplyParts& parts) {
  // Judged first, because the outcome is moved into the piece handling below and its bytes can't
  // be measured afterwards.
  const auto failure = failure_of(outcome, asked.length);
  const auto overdue = parts.ledger.ledger_take_request(job.cid, asked.offset, asked.length);
  const auto chunk = asked.offset / chunk_size;
  ReplyIntake intake;
  intake.taken = handle_range_piece(job, asked.offset, asked.length, peer, std::move(outcome), chunk_size, parts);
  if (intake.taken && overdue) {
    spdlog::info("{}", format_chunk_log_line(job.cid, chunk, peer, overdue, kLaneExpress));
  }
  // Reported whether or not the piece was taken, so the caller learns which range and peer failed.
  if (failure) intake.failed = FailedRangeReply{job.cid, asked, peer, *failure};
  return intake;
}

}  // namespace

ReplyIntake take_express_reply(std::vector<DownloadJob>& active, ChunkTaskResult reply, std::uint64_t chunk_size,
                               const ChunkReplyParts& parts) {
  if (!reply.outcome) return {};
  // A reply that names no range stands for its whole chunk: chunk 3 with a chunk size of 100
  // becomes offset 300, length 100.
  const auto asked = reply.asked.value_or(AskedRange{reply.chunk * chunk_size, chunk_size});
  auto job = std::find_if(active.begin(), active.end(), [&](const auto& held) { return held.cid == reply.cid; });
  if (job == active.end()) {
    // Only data is worth keeping without an active job; a failure ends here.
    if (auto* data = std::get_if<chunk_outcome::Data>(&*reply.outcome)) {
      keep_late_chunk_reply(parts.ledger, reply.cid, asked.offset, asked.length, reply.peer, std::move(data->bytes),
                            kLaneExpress, parts.now);
    }
    return {};
  }
  if (!is_whole_chunk(asked.offset, asked.length, job->total_size, chunk_size)) {
    return take_range_piece(*job, asked, reply.peer, std::move(*reply.outcome), chunk_size, parts);
  }
  // A chunk that is not applied returns early, so progress is refreshed only after the job has
  // taken it.
  if (!apply_chunk_reply(*job, asked.offset / chunk_size, reply.peer, std::move(*reply.outcome), chunk_size, parts)) {
    return {};
  }
  refresh_download_progress(*job, chunk_size, parts.now);
  return {true, std::nullopt};
}

}  // namespace corvetail::app::downloads
