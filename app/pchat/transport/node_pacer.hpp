#pragma once
// NodePacer: how fast the private chat may write delivery records and index entries to one
// node. Each node has a bucket of `burst` tokens refilled one per `period` (times a slowdown
// between 1 and 4); a 429 answer empties it to one token, doubles the slowdown and holds the
// node for the wait it asked (at most 90 s); each success takes 0.05 off the slowdown.
//
// One mutex, held while one entry is looked up, refilled and updated, never across a wait. At
// most 256 nodes are held: a new one beyond that clears the whole map. Node keys are node
// names without their trailing "/".
//
//   while (auto wait = pacer.acquire(node)) co_await timers->sleep(std::max(*wait, 1ms));
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "p2p/core/timer.hpp"

namespace corvetail::app::pchat {

inline constexpr std::size_t kPacerMaxNodes = 256;
inline constexpr p2p::Duration kPacerMaxBackoff = std::chrono::seconds(90);

class NodePacer {
 public:
  /// No `period`: pacing is off and every operation does nothing.
  NodePacer(std::shared_ptr<p2p::TimerSource> clock, std::optional<p2p::Duration> period, std::uint32_t burst);

  /// None when a request may go now (a token was taken), else how long to wait first.
  std::optional<p2p::Duration> acquire(std::string_view node);
  void note_throttled(std::string_view node, p2p::Duration wait);
  void note_success(std::string_view node);

 private:
  struct Entry {
    std::optional<p2p::Instant> backoff_until;
    double tokens = 0;
    double slowdown = 1.0;
    p2p::Instant last;
  };
  /// The node's entry, refilled to now; the caller holds the mutex.
  Entry& refilled(std::string_view node, p2p::Instant now);

  std::shared_ptr<p2p::TimerSource> clock_;
  std::optional<p2p::Duration> period_;
  std::uint32_t burst_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvetail::app::pchat
