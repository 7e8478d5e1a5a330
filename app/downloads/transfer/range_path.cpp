/*
 * Takes in the reply to a request for part of a chunk. A failure goes straight to
 * apply_chunk_reply, while data is checked against its chunk and the length asked for, buffered,
 * and booked to the job's byte counters as it arrives. After every insertion the chunk is tried
 * for assembly, so the piece that closes the last gap is the one that sends the whole chunk on.
 */
#include "app/downloads/transfer/range_path.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/transfer/download_progress.hpp"
#include "app/downloads/transfer/source_failures.hpp"
#include "app/media_server/arrival_notify.hpp"
#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

/// Once the chunk's every byte is buffered, its pieces leave the buffer (those that began in the
/// chunk before it stay) and the chunk goes to the writer. The piece counting already booked the
/// bytes to the Lethe and peer counters, so the chunk does not count them again.
void assemble_chunk(DownloadJob& job, std::uint64_t index, const p2p::PeerId& source, std::uint64_t chunk_size,
                    const ChunkReplyParts& parts) {
  const std::uint64_t start = index * chunk_size;
  const std::uint64_t end = std::min(job.total_size, start + chunk_size);
  auto pieces = parts.range_buffer.pieces_overlapping(job.cid, start, end);
  auto chunk = RangeBuffer::assemble_range(pieces, start, end);
  // With a gap left, nothing has been removed yet, and the next piece tries again.
  if (!chunk) return;
  // Filtered only after assembly, which may need the bytes of a piece that began before start.
  std::erase_if(pieces, [&](const PieceRef& piece) { return piece.offset < start; });
  (void)parts.range_buffer.range_buffer_remove_pieces(job.cid, pieces);
  spdlog::info("[RANGO] {} trozo {} completo con {} pieza(s): al escritor", truncate_utf8(job.cid, 16), index,
               pieces.size());
  const auto lethe_bytes = job.lethe_bytes;
  const auto peer_bytes = job.peer_bytes;
  const bool queued = apply_chunk_reply(job, index, source, chunk_outcome::Data{std::move(*chunk)}, chunk_size, parts);
  job.lethe_bytes = lethe_bytes;
  job.peer_bytes = peer_bytes;
  if (queued) refresh_download_progress(job, chunk_size, parts.now);
}

}  // namespace

bool handle_range_piece(DownloadJob& job, std::uint64_t offset, std::uint64_t length, const p2p::PeerId& source,
                        ChunkOutcome outcome, std::uint64_t chunk_size, const ChunkReplyParts& parts) {
  const std::uint64_t index = offset / chunk_size;
  auto* data = std::get_if<chunk_outcome::Data>(&outcome);
  if (!data) return apply_chunk_reply(job, index, source, std::move(outcome), chunk_size, parts);
  const auto short_cid = truncate_utf8(job.cid, 16);
  // With chunk_size 100 and total_size 250, offset 210 gives index 2 and chunk_end min(250, 300) =
  // 250: a length of 40 fits, 41 is dropped.
  const std::uint64_t chunk_end = std::min(job.total_size, (index + 1) * chunk_size);
  if (length == 0 || offset + length > chunk_end) {
    spdlog::warn("[MEDIA-SWARM] Chunk {} de {}: pieza [{}, {}) de {} fuera de su trozo — descartada", index, short_cid,
                 offset, offset + length, source.to_base58());
    return false;
  }
  if (data->bytes.size() != length) {
    spdlog::warn("[MEDIA-SWARM] Chunk {} de {}: {} bytes de {}, se esperaban {} — descartado", index, short_cid,
                 data->bytes.size(), source.to_base58(), length);
    note_source_failure(job, source, false, parts.now);
    return false;
  }
  // Done before the duplicate tests, so a repeated piece of the right size still ends the source's
  // failure run.
  clear_source_failures(job, source);
  if (index < job.chunk_bitmap.size() && job.chunk_bitmap[index]) {
    spdlog::info("{}", RangeBuffer::format_repeated_on_disk(job.cid, index, length));
    return false;
  }
  const auto inserted = parts.range_buffer.range_buffer_insert(job.cid, offset, data->bytes);
  // No new bytes means no counting, no signal and no assembly.
  if (inserted == 0) return false;
  (job.lethe_peers.contains(source) ? job.lethe_bytes : job.peer_bytes) += inserted;
  // Sent for each buffered piece, whether or not its chunk is whole.
  signal_data_arrival();
  assemble_chunk(job, index, source, chunk_size, parts);
  return true;
}

}  // namespace corvetail::app::downloads
