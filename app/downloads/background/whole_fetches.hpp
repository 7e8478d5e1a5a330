#pragma once
// The objects too small for the chunked protocol (a video's HLS pieces, mostly) are fetched whole
// from the peers connected. Such a fetch goes outside the chunk ledger, whose window keeps a
// source's link from being flooded: a holder who comes back with the pieces of three videos to
// give would be asked for all of them at once, and the chunks of the videos themselves would
// crawl behind them. So the background lane fetches one at a time, beside the chunks: his link is
// shared between the pieces and the videos. The videos take turns: the next fetch is of the video
// whose last turn is the oldest, so that one whose pieces were wanted last does not wait for all
// the others' (each video moves within seconds of its holder's return). One ends once the object
// is here, or 20 s after it started, when it is taken for lost and handed back to be prepared
// again: whoever it was asked of may have gone, or lack it, and the preparation finds out (and
// parks it when nobody has it). A holder back has the ones running asked again at once, once each:
// one asked while nobody who holds it was there waits for no answer, and a link that comes and goes
// does not keep one from ever being taken for lost.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads/lane_records.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kWholeFetchesAtOnce = 1;
inline constexpr auto kWholeFetchGivenUpAfter = std::chrono::seconds(20);
/// How often an idle lane looks whether a whole fetch is over.
inline constexpr auto kWholeFetchLook = std::chrono::seconds(1);

struct WholeTurn {
  /// To start now, oldest wish first.
  std::vector<std::string> starting;
  /// Taken for lost, to be prepared again.
  std::vector<MediaGesture> lost;
};

class WholeFetches {
 public:
  /// The request's object is to be fetched whole; nothing when it waits or runs already. `video`
  /// is what it takes its turns as: the video it is a piece of, else itself.
  void want(const MediaGesture& gesture, std::string video);
  /// The fetches over (`here` says the object is here, or their time is up) leave; the ones to
  /// start now, each of the video whose last turn is the oldest, count as running from `now`.
  WholeTurn due(const std::function<bool(const std::string&)>& here, p2p::Instant now);
  /// A holder connected again: the fetches running not asked again yet count from `now`, to be
  /// asked again of the peers connected now; answers them.
  std::vector<std::string> restart(p2p::Instant now);
  bool contains(std::string_view cid) const;
  bool empty() const { return waiting_.empty() && running_.empty(); }

 private:
  struct Wanted {
    MediaGesture gesture;
    std::string video;
  };
  struct Running {
    MediaGesture gesture;
    std::string video;
    p2p::Instant started{};
    bool asked_again = false;
  };
  std::deque<Wanted> waiting_;
  std::map<std::string, Running, std::less<>> running_;
  /// Per video with a fetch waiting or running, the turn in which one of its fetches last started.
  std::map<std::string, std::uint64_t, std::less<>> turns_;
  std::uint64_t turn_ = 0;
};

}  // namespace corvetail::app::downloads
