/*
 * Keeps a job's progress figures in step with what its part writer has put on disk, and lets the
 * background lane give a job up. Two bitmaps matter: `chunk_bitmap` moves the first-missing
 * cursor, while `written` gives the byte count and the bitmap shown to the interface.
 * `emit_media_progress` syncs both from the writer first and refreshes the figures next, so the
 * payload is built from current values.
 */
#include "app/downloads/transfer/download_progress.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/program/log_text.hpp"
#include "core/media/object_names.hpp"

namespace corvetail::app::downloads {

// With no bytes at all the answer is "p2p"; 10 Lethe bytes give "lethe" with 0 peer bytes and
// "mix" with 1.
std::string_view source_kind(std::uint64_t lethe_bytes, std::uint64_t peer_bytes) {
  if (lethe_bytes == 0) return "p2p";
  return peer_bytes == 0 ? "lethe" : "mix";
}

std::string media_progress_json(const DownloadJob& job, std::string_view source) {
  nlohmann::json payload{{"cid", job.cid},
                         {"bytes_received", job.bytes_received},
                         {"total_size", job.total_size},
                         {"source", source},
                         {"lethe_bytes", job.lethe_bytes},
                         {"p2p_bytes", job.peer_bytes},
                         {"bitmap_hex", core::bitmap_to_hex(job.written)},
                         {"chunk_size", kChunkSize}};
  return payload.dump();
}

std::uint64_t emit_media_progress(DownloadJob& job, std::uint64_t chunk_size, const EmitEvent& emit, p2p::Instant now) {
  if (!job.writer) return 0;  // nothing can have reached the disk
  const auto newly_written = part_writer_sync_progress(job.writer, job.written, job.chunk_bitmap);
  if (newly_written == 0) return 0;
  // Set for a head-only job too, although no event goes out for it.
  job.progress_seen = true;
  refresh_download_progress(job, chunk_size, now);
  if (emit && !job.head_only_requested) {
    emit("media-progress", media_progress_json(job, source_kind(job.lethe_bytes, job.peer_bytes)));
  }
  return newly_written;
}

void refresh_download_progress(DownloadJob& job, std::uint64_t chunk_size, p2p::Instant now) {
  job.first_missing = first_chunk_missing(job.chunk_bitmap, job.first_missing);
  const auto bytes = bitmap_bytes_received(job.written, job.total_size, chunk_size);
  // The mark only rises, so an equal or lower count leaves `last_progress_at` alone and a job that
  // gains nothing does not look active.
  if (bytes > job.bytes_received) {
    job.bytes_received = bytes;
    job.last_progress_at = now;
    job.nobody_found = false;
  }
}

void retire_background_job(DownloadJob job, const AppState& state, bool start_ready, std::uint64_t chunk_size,
                           const std::function<void(const std::string& cid)>& start_ready_emitter) {
  auto& parts = *state.downloads;
  const auto entry = parts.head_starts->head_start_take(job.cid);
  // Copied because the job is released before the cid is last used.
  const std::string cid = job.cid;
  if (start_ready) {
    // The entry may be absent or not yet Ready; the job then keeps the start ranges it has, and a
    // missing entry logs an age of 0 ms.
    if (entry) {
      if (const auto* ready = std::get_if<head_start::Ready>(&entry->state)) job.start_ranges = ready->ranges;
    }
    part_writer_submit(job.writer, job_writer_update(job));
    const auto bytes = bitmap_bytes_received(job.written, job.total_size, chunk_size);
    const auto age_ms = entry ? std::chrono::duration_cast<std::chrono::milliseconds>(state.timers->now() -
                                                                                      entry->requested_at)
                                    .count()
                              : 0;
    spdlog::info("[ARRANQUE] {} listo desde el completo en {} ms ({} trozos, {:.1f} MB)",
                 swarm_task::truncate_utf8(cid, 16), age_ms, std::count(job.written.begin(), job.written.end(), 1),
                 static_cast<double>(bytes) / 1'048'576.0);
  }
  { auto released = std::move(job); }
  // The job is destroyed in the block above before its cid leaves the set, so nobody who finds the
  // cid free meets a job still holding its resources. The emitter runs last for the same reason.
  parts.lanes.lane_cids->erase(cid);
  if (start_ready && start_ready_emitter) start_ready_emitter(cid);
}

std::uint64_t move_cursor_to_offset(DownloadJob& job, std::uint64_t offset, std::uint64_t chunk_size) {
  const auto old = job.first_missing;
  const auto chunks = job.chunk_bitmap.size();
  // With 10 chunks of 1000 bytes, offset 2500 gives chunk 2 and offset 50000 is held to chunk 9.
  // An empty bitmap gives 0 instead of wrapping below zero. `chunk_size` must not be 0.
  job.first_missing = std::min<std::uint64_t>(chunks == 0 ? 0 : chunks - 1, offset / chunk_size);
  return old;
}

}  // namespace corvetail::app::downloads
