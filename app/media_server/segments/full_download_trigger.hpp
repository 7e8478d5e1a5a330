#pragma once
// A segment request that no source can answer asks for the whole video (the rescue of the media
// server's wishes), at most once per 30 s per video and never while a download of this node
// already brings it; and the fingerprint by
// which a held request tells that a download still makes progress.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/media_server/media_wishes.hpp"
#include "app/media_server/segments/hls_segments_context.hpp"

namespace corvetail::app {

inline constexpr auto kTriggerWindow = std::chrono::seconds(30);
inline constexpr auto kTriggerForget = std::chrono::seconds(300);

class FullDownloadTriggers {
 public:
  /// True when the video had no trigger younger than `window`; records `now` then.
  bool try_trigger(std::string_view video_cid, p2p::Instant now, p2p::Duration window);

 private:
  std::mutex mutex_;
  std::map<std::string, p2p::Instant, std::less<>> last_;
};

void request_full_download(const HlsSegmentsContext& context, MediaWishes& wishes, std::string_view video_cid,
                           std::string_view segment_cid);

/// "<presence map in hex>|<bytes received>" of the CID's download; nothing when none is under way.
std::optional<std::string> partial_progress_fingerprint(const HlsSegmentsContext& context, std::string_view cid);

}  // namespace corvetail::app
