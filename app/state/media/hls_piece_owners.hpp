#pragma once
// Which video each HLS piece the lanes may fetch belongs to, as the received message that names
// them said: the downloads list shows a video's pieces under the video, never as downloads of
// their own (a stop of the video stops them with it). Noted as a received message's pieces are
// wished for. Beside them, the videos whole on this node: their pieces are cut from the video when
// asked, so nothing of them is waited for any more. Peers fill both, so each is bounded: the
// earliest noted is forgotten first, a piece forgotten shows as a download of its own, and a video
// forgotten lists its pieces again. One lock, held for each lookup or change.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvetail::app {

inline constexpr std::size_t kHlsPieceOwnersMax = 65'536;

class HlsPieceOwners {
 public:
  /// The video a piece is of, with the type its message gives the piece.
  struct Owner {
    std::string video;
    std::string mime_type;
    bool operator==(const Owner&) const = default;
  };

  explicit HlsPieceOwners(std::size_t capacity = kHlsPieceOwnersMax) : capacity_(capacity) {}

  /// The piece is of `owner.video`; noting it again moves nothing.
  void note(const std::string& piece, Owner owner);
  std::optional<Owner> owner_of(std::string_view piece) const;
  /// The video is whole here now; noting it again moves nothing.
  void video_whole(const std::string& video);
  bool whole(std::string_view video) const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, Owner, std::less<>> owners_;
  /// The pieces in the order first noted.
  std::deque<std::string> order_;
  std::set<std::string, std::less<>> whole_;
  /// The whole videos in the order first noted.
  std::deque<std::string> whole_order_;
};

}  // namespace corvetail::app
