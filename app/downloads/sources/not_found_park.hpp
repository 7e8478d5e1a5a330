#pragma once
// NotFoundPark: the media objects the download lanes gave up on for a while. A park runs out
// 1200 s after it was made; a Transient park also ends when the node's network changes. A
// peer's first connection in this run lifts every park at once, and a provider found by a
// search lifts the park of its object (the source hub does that).
//
// Each park names the holders it waits for (the peer the lane asked, the providers found, the
// peers lately seen holding it), so that a holder who connects again after his first connection
// (his program restarted, his link came back) lifts the parks that wait for him, and no other's.
// A park made again keeps the holders it named and adds the new ones.
//
// Peers fill every table (a lane parks what peers failed to serve, every connecting peer id is
// remembered), so all are bounded: at most 4096 parks, expired ones then the oldest going
// first (each with its ParkLifted), 8 holders a park, the latest named kept, and at most 65,536
// remembered peers, the earliest forgotten first (a forgotten peer counts as new again).
//
// Locks: `parks` and `seen_peers` each have one, held only for the map work and never
// together; availability messages go out after the lock is released.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/downloads/availability/availability_signal.hpp"
#include "core/node/dial_notifier.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

enum class ParkKind : std::uint8_t { NotFound = 0, Transient = 1 };

inline constexpr auto kParkDuration = std::chrono::seconds(1200);
inline constexpr std::size_t kParksMax = 4096;
inline constexpr std::size_t kParkHoldersMax = 8;
inline constexpr std::size_t kSeenPeersMax = 65'536;

class NotFoundPark {
 public:
  NotFoundPark(std::shared_ptr<p2p::TimerSource> timers, std::shared_ptr<core::DialNotifier> network,
               std::shared_ptr<AvailabilityOutlet> availability);

  /// Parks (or re-parks) the object as not found for 1200 s, waiting for `holders`, and posts
  /// Parked.
  void park_not_found(std::string_view cid, std::span<const p2p::PeerId> holders = {});
  /// Parks (or re-parks) it as transient for 1200 s or until the network changes, waiting for
  /// `holders`; posts nothing.
  void park_transient(std::string_view cid, std::span<const p2p::PeerId> holders = {});
  /// Removes a park of either kind; posts ParkLifted when there was one.
  void unpark(std::string_view cid);
  /// Removes only a transient park; true when it did.
  bool clear_transient_park(std::string_view cid);
  /// A live park of either kind; changes nothing.
  bool is_parked_not_found(std::string_view cid) const;
  /// A live park; a park that is no longer live is dropped (with ParkLifted).
  bool park_state(std::string_view cid);
  /// Drops a park that is no longer live; true (and ParkLifted) when it dropped one.
  bool expire_park(std::string_view cid);
  /// An unexpired NotFound park, whatever the network did since.
  bool is_not_found_park(std::string_view cid) const;
  /// On a peer's first call: every parked object, of both kinds, live or not, and the park
  /// emptied (one AllParksLifted when any). Later calls for the same peer give nothing.
  std::vector<std::string> lift_parks_on_new_peer(std::string_view peer);
  /// Every parked object, of both kinds, live or not, whose park waits for `holder`, its park
  /// gone (one ParkLifted each); the others stay.
  std::vector<std::string> lift_parks_of_holder(const p2p::PeerId& holder);

  std::size_t size() const;
  std::size_t seen_peers() const;

 private:
  struct Entry {
    p2p::Instant until;
    std::uint64_t generation = 0;
    ParkKind kind = ParkKind::NotFound;
    /// The latest named first, at most kParkHoldersMax.
    std::vector<p2p::PeerId> holders;
  };
  bool is_live(const Entry& entry, p2p::Instant now) const;
  void park(std::string_view cid, ParkKind kind, std::span<const p2p::PeerId> holders);
  /// Makes room for one more park; the media ids whose parks went.
  std::vector<std::string> make_room_locked(p2p::Instant now);
  /// Drops the park when it is no longer live; true when it did.
  bool expire_locked(std::string_view cid, p2p::Instant now);

  std::shared_ptr<p2p::TimerSource> timers_;
  std::shared_ptr<core::DialNotifier> network_;
  std::shared_ptr<AvailabilityOutlet> availability_;
  mutable std::mutex parks_mutex_;
  std::unordered_map<std::string, Entry> parks_;
  mutable std::mutex seen_mutex_;
  std::unordered_set<std::string> seen_;
  std::deque<std::string> seen_order_;
};

}  // namespace corvetail::app::downloads
