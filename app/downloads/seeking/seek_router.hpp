#pragma once
// SeekRouter: where the player side meets the two download lanes. The media server and the
// seek command say where the player wants to read (a seek, an HLS segment's byte window or
// range, the ranges a held request waits for); the router keeps each fact for a short, fixed
// time and turns every seek into a SeekTarget on the express lane's queue when that lane holds
// the object, else on the background lane's. Copies share all state.
//
// Every map has its own lock, held for one map operation; no operation holds two. Each map
// keeps at most 128 entries after a write (those past their keep window go first, then the
// oldest); reads treat an entry past its window as absent. `now` always comes from the caller.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/cid_set.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

struct SeekTarget {
  std::string cid;
  std::uint64_t offset = 0;
  bool operator==(const SeekTarget&) const = default;
};

using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

/// The content ids the express lane holds; the lane writes it, the router only reads it.
using ExpressSet = CidSet;

inline constexpr std::size_t kSeekMapMax = 128;
inline constexpr auto kPlayerSeekKeep = std::chrono::milliseconds(1500);
inline constexpr auto kDispatchedSeekKeep = std::chrono::seconds(30);
inline constexpr auto kWantedRangesKeep = std::chrono::seconds(600);
inline constexpr auto kSegmentWindowKeep = std::chrono::seconds(30);
inline constexpr auto kSegmentRangeKeep = std::chrono::seconds(5);

struct SegmentWindow {
  std::uint64_t segment = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const SegmentWindow&) const = default;
};

class SeekRouter {
 public:
  SeekRouter(std::shared_ptr<ExpressSet> express_set, p2p::Sender<SeekTarget> background_seek_queue,
             p2p::Sender<SeekTarget> express_seek_queue);

  /// A seek of the player: kept 1.5 s, then dispatched. A content id that is not 64 lower-case
  /// hex digits is refused here and at `route_command_seek`: nothing is kept or sent.
  void route_seek(std::string_view cid, std::uint64_t offset, p2p::Instant now) const;
  void dispatch_seek(std::string_view cid, std::uint64_t offset, p2p::Instant now) const;
  /// The seek command: when the player sought the object less than 1.5 s ago, its offset and
  /// age and nothing sent; else dispatched.
  std::optional<std::pair<std::uint64_t, p2p::Duration>> route_command_seek(std::string_view cid, std::uint64_t offset,
                                                                            p2p::Instant now) const;
  std::optional<std::uint64_t> last_dispatched_seek(std::string_view cid, p2p::Instant now) const;
  /// Sends again to the express lane unless a later seek was dispatched (its offset then).
  std::optional<std::uint64_t> requeue_seek_to_express(std::string_view cid, std::uint64_t offset) const;
  void note_segment_window(std::string_view cid, std::uint64_t segment, std::uint64_t start, std::uint64_t end,
                           p2p::Instant now) const;
  std::optional<std::pair<SegmentWindow, p2p::Instant>> segment_window(std::string_view cid, p2p::Instant now) const;
  /// Removes the window only when it is of this segment.
  bool clear_segment_window(std::string_view cid, std::uint64_t segment) const;
  void note_segment_range(std::string_view cid, std::uint64_t segment, std::uint64_t start, std::uint64_t end,
                          p2p::Instant now) const;
  std::optional<ByteRange> segment_range(std::string_view cid, std::uint64_t segment, p2p::Instant now) const;
  /// An empty list removes the entry.
  void set_wanted_ranges(std::string_view cid, std::vector<ByteRange> ranges, p2p::Instant now) const;
  std::optional<std::vector<ByteRange>> seek_router_recent(std::string_view cid, p2p::Instant now) const;
  void seek_router_forget(std::string_view cid) const;

 private:
  template <class Key, class Value>
  struct Stamped {
    std::mutex mutex;
    std::map<Key, std::pair<Value, p2p::Instant>, std::less<>> entries;
  };
  using SegmentKey = std::pair<std::string, std::uint64_t>;

  struct Shared {
    Shared(std::shared_ptr<ExpressSet> express, p2p::Sender<SeekTarget> background, p2p::Sender<SeekTarget> expresso)
        : express_set(std::move(express)),
          background_seek_queue(std::move(background)),
          express_seek_queue(std::move(expresso)) {}
    std::shared_ptr<ExpressSet> express_set;
    p2p::Sender<SeekTarget> background_seek_queue;
    p2p::Sender<SeekTarget> express_seek_queue;
    Stamped<std::string, std::uint64_t> dispatched_seeks;
    Stamped<std::string, std::uint64_t> player_seeks;
    Stamped<std::string, std::vector<ByteRange>> wanted_ranges;
    Stamped<std::string, SegmentWindow> segment_windows;
    Stamped<SegmentKey, ByteRange> segment_ranges;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace corvetail::app::downloads
