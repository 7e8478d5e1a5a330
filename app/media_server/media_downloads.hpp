#pragma once
// What the media server asks of the downloads under way, beside what the HLS piece builders
// ask (the partial file and its presence map, the range buffer, the seek router, the download
// sets): a partial download's recorded type, whether one is under way, and the playback
// cushion's estimate. The download scheduler implements it; this base sees nothing
// downloading. Implementations are called from any media-server thread and keep their locks.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/media_server/segments/partial_download_view.hpp"
#include "core/media/hls_layout.hpp"

namespace corvetail::app {

/// The cushion estimator's answer: the rest of the start is present, no estimate can be made
/// (with the reason), or the projected stall with the source's and the video's byte rates.
struct CushionVerdict {
  enum class Kind { Ready, Reason, Stall } kind = Kind::Reason;
  std::string reason;
  double stall_seconds = 0;
  double throughput = 0;
  double bitrate = 0;
};

/// "lo que falta ya está", the reason, or "parada prevista … Mbit/s)".
std::string verdict_text(const CushionVerdict& verdict);

class MediaDownloads : public PartialDownloadView {
 public:
  /// The type recorded for the download.
  virtual std::string partial_content_type(std::string_view cid) const;
  /// A part writer is open for the CID or its side record exists.
  virtual bool download_under_way(std::string_view cid) const;
  /// Whether playing on from `segment_index` now would stall: the video's `layout` with the
  /// playlist's `durations` against what its download holds and brings. `after_stall`: the
  /// player has just run dry, so the sources are measured as they recover.
  virtual CushionVerdict cushion_probe(std::string_view video_cid, const core::HlsLayout& layout,
                                       std::size_t segment_index, const std::vector<double>& durations,
                                       bool after_stall) const;
};

}  // namespace corvetail::app
