/*
 * Decides when a segment request may start the fetch of its whole video, and condenses a
 * download's progress into comparable text. The trigger table is shared between requests and
 * guarded by its mutex.
 */
#include "app/media_server/segments/full_download_trigger.hpp"

#include <spdlog/spdlog.h>

#include "core/media/object_names.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

bool FullDownloadTriggers::try_trigger(std::string_view video_cid, p2p::Instant now, p2p::Duration window) {
  std::lock_guard lock(mutex_);
  // Old entries go on each call, which keeps the table from growing with every video ever asked
  // for.
  std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= kTriggerForget; });
  // A refusal leaves the recorded time alone: with a 30 s window, a trigger at 0 s refuses one at
  // 20 s and allows one at 30 s.
  if (const auto last = last_.find(video_cid); last != last_.end() && now - last->second < window) return false;
  last_[std::string(video_cid)] = now;
  return true;
}

void request_full_download(const HlsSegmentsContext& context, MediaWishes& wishes, std::string_view video_cid,
                           std::string_view segment_cid) {
  // Tested first, so that a download already under way does not use up the video's window.
  if (context.downloads->whole_object_being_fetched(video_cid)) return;
  if (!context.triggers->try_trigger(video_cid, context.clock->now(), kTriggerWindow)) return;
  spdlog::info("[HLS-SERVER] Segment {}: nadie trae el completo de {} — disparando su descarga",
               utf8_first_chars(segment_cid, 16), utf8_first_chars(video_cid, 16));
  wishes.fetch_whole_video(video_cid);
}

std::optional<std::string> partial_progress_fingerprint(const HlsSegmentsContext& context, std::string_view cid) {
  const auto status = context.downloads->partial_status(cid);
  if (!status) return std::nullopt;
  const std::string map = status->chunk_map ? core::bitmap_to_hex(*status->chunk_map) : std::string();
  return map + "|" + std::to_string(status->bytes_received);
}

}  // namespace corvetail::app
