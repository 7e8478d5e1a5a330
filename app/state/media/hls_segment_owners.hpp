#pragma once
// Which video each HLS segment the lanes may fetch belongs to, as the received message that names
// them said: the downloads list shows a video's segments under the video, never as downloads of
// their own (a stop of the video stops them with it). Noted as a received message's segments are
// wished for. Beside them, the videos whole on this node: their segments are cut from the video when
// asked, so nothing of them is waited for any more. Peers fill both, so each is bounded: the
// earliest noted is forgotten first, a segment forgotten shows as a download of its own, and a video
// forgotten lists its segments again. One lock, held for each lookup or change.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvetail::app {

inline constexpr std::size_t kHlsSegmentOwnersMax = 65'536;

class HlsSegmentOwners {
 public:
  /// The video a segment is of, with the type its message gives the segment.
  struct Owner {
    std::string video;
    std::string mime_type;
    bool operator==(const Owner&) const = default;
  };

  explicit HlsSegmentOwners(std::size_t capacity = kHlsSegmentOwnersMax) : capacity_(capacity) {}

  /// The segment is of `owner.video`; noting it again moves nothing.
  void note(const std::string& segment, Owner owner);
  std::optional<Owner> owner_of(std::string_view segment) const;
  /// The video is whole here now; noting it again moves nothing.
  void video_whole(const std::string& video);
  bool whole(std::string_view video) const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, Owner, std::less<>> owners_;
  /// The segments in the order first noted.
  std::deque<std::string> order_;
  std::set<std::string, std::less<>> whole_;
  /// The whole videos in the order first noted.
  std::deque<std::string> whole_order_;
};

}  // namespace corvetail::app
