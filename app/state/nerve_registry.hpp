#pragma once
// The Nerve nodes the node knows, with a count of their arrivals: a Nerve node identified while
// it was not registered (first met, or back after its connection closed) adds one and wakes
// the arrival waiters. The history previews that wait for their retry go by that count: a
// Nerve node that just connected may hold what the last try missed. Entries that come from
// announcements are plain members and count no arrival.
#include <atomic>
#include <cstdint>

#include "app/runtime/wake_all.hpp"
#include "app/state/shared_peer_set.hpp"

namespace corvetail::app {

class NerveRegistry : public SharedPeerSet {
 public:
  /// A Nerve node identified; true (an arrival) when it was not registered.
  bool add(const p2p::PeerId& peer) {
    const bool arrived = insert(peer);
    if (arrived) {
      arrivals_.fetch_add(1);
      arrival_wakes_.wake_all();
    }
    return arrived;
  }
  /// A Nerve node's connection closed.
  void remove(const p2p::PeerId& peer) { erase(peer); }
  std::uint64_t arrivals() const { return arrivals_.load(); }
  WakeAll& arrival_wakes() { return arrival_wakes_; }

 private:
  std::atomic<std::uint64_t> arrivals_{0};
  WakeAll arrival_wakes_;
};

}  // namespace corvetail::app
