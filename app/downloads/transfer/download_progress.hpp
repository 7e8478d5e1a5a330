#pragma once
// What the interface sees of a download's progress ("media-progress"): bytes on disk, as the part
// writer reports them, so an event is due only when the writer has put new chunks on disk since
// the job last looked. And the background lane's letting go of a job, which announces a video's
// start as ready ("media-start-ready") when its start ranges are on disk.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/downloads/preparation/download_job.hpp"
#include "app/program/launch_args.hpp"
#include "app/state/state.hpp"

namespace corvetail::app::downloads {

/// "p2p" while no byte came from a Lethe peer, "lethe" when all did, else "mix".
std::string_view source_kind(std::uint64_t lethe_bytes, std::uint64_t peer_bytes);

/// The "media-progress" payload: cid, bytes_received, total_size, source, lethe_bytes, p2p_bytes,
/// bitmap_hex (of the written chunks) and chunk_size.
std::string media_progress_json(const DownloadJob& job, std::string_view source);

/// Brings the job's bitmaps in step with the writer and, when chunks reached the disk since the
/// job last looked, refreshes its progress and emits "media-progress" (not for a head-only job,
/// nor without an emitter). The chunks newly reported written.
std::uint64_t emit_media_progress(DownloadJob& job, std::uint64_t chunk_size, const EmitEvent& emit, p2p::Instant now);

/// Moves the first-missing cursor past held chunks and raises the bytes mark (with the instant of
/// the last progress) when the written chunks cover more bytes.
void refresh_download_progress(DownloadJob& job, std::uint64_t chunk_size, p2p::Instant now);

/// A seek puts the first-missing cursor on the chunk holding `offset` (the last chunk when the
/// offset lies past the end). The cursor it had.
std::uint64_t move_cursor_to_offset(DownloadJob& job, std::uint64_t offset, std::uint64_t chunk_size);

/// The background lane lets go of a job: its head-start entry leaves the registry; when
/// `start_ready` (its start ranges are written), the ranges go to the part writer, the start is
/// logged as ready and "media-start-ready" is emitted after the content id left the lanes' set.
void retire_background_job(DownloadJob job, const AppState& state, bool start_ready, std::uint64_t chunk_size,
                           const std::function<void(const std::string& cid)>& start_ready_emitter);

}  // namespace corvetail::app::downloads
