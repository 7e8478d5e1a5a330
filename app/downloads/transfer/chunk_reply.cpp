/*
 * Turns the end of one chunk request into changes on the job. `apply_chunk_reply` picks a path by
 * outcome, and only the data path can return true. Data passes three gates in order: a chunk
 * already held, a size or index that does not fit the object, and the part writer's own answer. A
 * bit of `chunk_bitmap` is set here only after the writer has answered Queued or Ignored. The data
 * paths also take the request out of the ledger, while a failure or a missing outcome leaves the
 * ledger untouched.
 */
#include "app/downloads/transfer/chunk_reply.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/ledger/ledger_lines.hpp"
#include "app/downloads/transfer/download_progress.hpp"
#include "app/downloads/transfer/source_failures.hpp"
#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

struct Geometry {
  std::uint64_t offset = 0;
  bool in_range = false;
  std::uint64_t expected = 0;       // bytes of the chunk; 0 out of range
  std::uint64_t ledger_length = 0;  // the length its request was noted under
};

// The last chunk is shorter than the rest: with a total of 2500 and chunks of 1000, index 2 starts
// at 2000 and expects 500 bytes, while index 3 is out of range and expects 0 but keeps a ledger
// length of 1000. The range test comes first, so the subtraction cannot go below zero.
Geometry geometry_of(const DownloadJob& job, std::uint64_t index, std::uint64_t chunk_size) {
  Geometry shape;
  shape.offset = index * chunk_size;
  shape.in_range = shape.offset < job.total_size && shape.offset % chunk_size == 0;
  shape.expected = shape.in_range ? std::min(chunk_size, job.total_size - shape.offset) : 0;
  shape.ledger_length = shape.in_range ? shape.expected : chunk_size;
  return shape;
}

// An index past the bitmap counts as not held, so the lookup never reads beyond its end.
bool held(const DownloadJob& job, std::uint64_t index) { return index < job.chunk_bitmap.size() && job.chunk_bitmap[index]; }

void log_dropped(const DownloadJob& job, std::uint64_t index, LateDropReason reason) {
  spdlog::info("{}", format_dropped_late_chunk_line(job.cid, index, reason));
}

// The chunk's bit stays clear, so it still counts as missing and can be asked for again. The text
// alone decides whether the source is dropped from the job or only has a failure noted.
bool on_failure(DownloadJob& job, std::uint64_t index, const p2p::PeerId& source, std::string text, p2p::Instant now) {
  spdlog::warn("[MEDIA-SWARM] Chunk {} error from {}: {}", index, source.to_base58(), text);
  if (refuses_for_good(text)) {
    drop_job_source(job, source, true);
  } else {
    note_source_failure(job, source, true, now);
  }
  return false;
}

// The writer took the chunk: the job holds it, its pieces go, the source is confirmed.
bool on_queued(DownloadJob& job, std::uint64_t index, const p2p::PeerId& source, std::uint64_t n,
               std::uint64_t chunk_size, const ChunkReplyParts& parts) {
  // Set on acceptance, before the bytes need be on disk: this bitmap holds the chunks in hand,
  // while `job.written` follows the writer and is what progress is counted from.
  job.chunk_bitmap[index] = 1;
  parts.range_buffer.drop_chunk_pieces(job.cid, index);
  clear_source_failures(job, source);
  if (auto overdue = parts.ledger.ledger_take_request(job.cid, index * chunk_size, n)) {
    spdlog::info("{}", format_chunk_log_line(job.cid, index, source, overdue, parts.lane));
  }
  // Each chunk's bytes go to one of the two totals, never both; `source_kind` later compares them
  // to name the download's origin.
  const bool lethe = job.lethe_peers.contains(source);
  (lethe ? job.lethe_bytes : job.peer_bytes) += n;
  if (job.siblings.contains(source)) {
    auto& tally = job.sibling_tally[source];
    tally.chunks += 1;
    tally.bytes += n;
  }
  if (job.confirmed) job.confirmed->confirm_source(job.cid, source, lethe);
  // Comes after the tallies so that an event carries this chunk's bytes in its per-source totals.
  // The event itself may be due to chunks accepted earlier.
  emit_media_progress(job, chunk_size, parts.emit, parts.now);
  return true;
}

bool on_bytes(DownloadJob& job, std::uint64_t index, const p2p::PeerId& source, Bytes data, std::uint64_t chunk_size,
              const ChunkReplyParts& parts) {
  const auto shape = geometry_of(job, index, chunk_size);
  const std::uint64_t n = data.size();
  // A duplicate of the right size is no fault of the source, so its failures are cleared. A held
  // chunk of the wrong size falls through to the next check and is charged to the source.
  if (shape.in_range && held(job, index) && n == shape.expected) {
    clear_source_failures(job, source);
    (void)parts.ledger.ledger_take_request(job.cid, shape.offset, shape.ledger_length);
    log_dropped(job, index, LateDropReason::OnDisk);
    parts.range_buffer.drop_chunk_pieces(job.cid, index);
    return false;
  }
  // The bitmap bound also protects the unchecked writes to `chunk_bitmap[index]` further down.
  if (!shape.in_range || n != shape.expected || index >= job.chunk_bitmap.size()) {
    (void)parts.ledger.ledger_take_request(job.cid, shape.offset, shape.ledger_length);
    spdlog::warn("[MEDIA-SWARM] Chunk {} de {}: {} bytes de {}, se esperaban {} — descartado", index,
                 truncate_utf8(job.cid, 16), n, source.to_base58(), shape.expected);
    note_source_failure(job, source, false, parts.now);
    return false;
  }
  // The writer gets the job's current update before the chunk, so the two must keep this order.
  part_writer_submit(job.writer, job_writer_update(job));
  switch (part_writer_enqueue_chunk(job.writer, index, std::move(data), source)) {
    case EnqueueOutcome::Queued:
      return on_queued(job, index, source, n, chunk_size, parts);
    // The writer did not need the chunk although the job's bitmap lacked it. Setting the bit
    // brings the job into line, and a further copy is then caught by the held check above.
    case EnqueueOutcome::Ignored:
      job.chunk_bitmap[index] = 1;
      clear_source_failures(job, source);
      (void)parts.ledger.ledger_take_request(job.cid, shape.offset, n);
      log_dropped(job, index, LateDropReason::OnDisk);
      parts.range_buffer.drop_chunk_pieces(job.cid, index);
      return false;
    case EnqueueOutcome::Closed:
      (void)parts.ledger.ledger_take_request(job.cid, shape.offset, n);
      log_dropped(job, index, LateDropReason::Finished);
      return false;
    case EnqueueOutcome::Purging:
      (void)parts.ledger.ledger_take_request(job.cid, shape.offset, n);
      log_dropped(job, index, LateDropReason::Cancelled);
      return false;
  }
  return false;
}

}  // namespace

// Plain case-sensitive substring search: "object not found here" matches, "Not Found" does not.
// Rewording these texts where they are produced changes which sources are dropped for good.
bool refuses_for_good(std::string_view text) {
  return text.find("UnsupportedProtocol") != std::string_view::npos ||
         text.find("unsupported") != std::string_view::npos || text.find("not found") != std::string_view::npos;
}

bool apply_chunk_reply(DownloadJob& job, std::uint64_t index, const p2p::PeerId& source, ChunkOutcome outcome,
                       std::uint64_t chunk_size, const ChunkReplyParts& parts) {
  return std::visit(
      Overloaded{[&](chunk_outcome::NoOutcome&) {
                   spdlog::warn("[MEDIA-SWARM] Chunk {} de {}: sin desenlace de red de {} en {} s — se deja de esperar",
                                index, truncate_utf8(job.cid, 16), source.to_base58(), kChunkRequestLimitSeconds);
                   return false;
                 },
                 [&](chunk_outcome::Failed& failed) { return on_failure(job, index, source, std::move(failed.text), parts.now); },
                 [&](chunk_outcome::Data& data) {
                   // Noted before the size is checked, so even data that is then discarded counts
                   // as an answer from this source.
                   if (job.answers) job.answers->note(source, parts.now);
                   return on_bytes(job, index, source, std::move(data.bytes), chunk_size, parts);
                 }},
      outcome);
}

}  // namespace corvetail::app::downloads
