#pragma once
// The objects too small for the chunked protocol (a video's HLS pieces, mostly) are fetched whole
// from the peers connected. Such a fetch goes outside the chunk ledger, whose window keeps a
// source's link from being flooded: a holder who comes back with the pieces of three videos to
// give would be asked for all of them at once, and the chunks of the videos themselves would
// crawl behind them. So the background lane fetches one at a time, beside the chunks: his link is
// shared between the pieces and the videos. One ends once the object is here, or 20 s after it
// started, when it is taken for lost.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kWholeFetchesAtOnce = 1;
inline constexpr auto kWholeFetchGivenUpAfter = std::chrono::seconds(20);
/// How often an idle lane looks whether a whole fetch is over.
inline constexpr auto kWholeFetchLook = std::chrono::seconds(1);

class WholeFetches {
 public:
  /// `cid` is to be fetched whole; nothing when it waits or runs already.
  void want(const std::string& cid);
  /// The fetches over (`here` says the object is here, or their time is up) leave; the ones to
  /// start now (which count as running from `now`), oldest wish first.
  std::vector<std::string> due(const std::function<bool(const std::string&)>& here, p2p::Instant now);
  /// `cid` is no longer wanted (stopped, or taken by the other lane) while it waits.
  void drop(std::string_view cid);
  bool contains(std::string_view cid) const;
  bool empty() const { return waiting_.empty() && running_.empty(); }

 private:
  std::deque<std::string> waiting_;
  std::map<std::string, p2p::Instant, std::less<>> running_;
};

}  // namespace corvetail::app::downloads
