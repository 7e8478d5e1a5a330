#pragma once
// The peers that showed themselves on a group (heard subscribing to its topic, or found by a
// lookup) while the group's proof did not count them, kept apart in memory for a few minutes:
// they count for nothing and make no member row. Anyone who knows a group's id can subscribe to
// its topic under as many fresh peer ids as it likes, each for a moment, and a row for each would
// count them and outlive them. A genuine newcomer shows soon why it counts: it proves the key in
// its first request or answer, or the rows it wrote reach this node in a page; what it shows then
// counts it at once, as someone known to be there (app/group_tasks/group_member_count.hpp). Each
// group keeps the `kKept` noted latest, each for `kApart`; only groups this node holds are noted.
// Any thread; the lock is held for the map operation alone.
//
//   sightings.note(group_id, peer, now);                  // showed itself, not counted
//   if (sightings.holds(group_id, writer, now)) count(writer);   // its row came meanwhile
//   sightings.forget(group_id, peer);                     // counted now, or said it left
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class UnprovenSightings {
 public:
  /// As long as a newcomer's first proof or page takes, with room to spare.
  static constexpr p2p::Duration kApart = std::chrono::minutes(3);
  static constexpr std::size_t kKept = 256;

  /// `peer` showed itself on the group at `now`; past `kKept`, the one noted longest ago goes.
  void note(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now);
  /// Whether `peer` was noted on the group within `kApart` before `now`.
  bool holds(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now) const;
  void forget(const std::string& group_id, const p2p::PeerId& peer);

 private:
  using Noted = std::map<p2p::PeerId, p2p::Instant>;
  mutable std::mutex mutex_;
  std::map<std::string, Noted, std::less<>> groups_;
};

}  // namespace corvetail::app
