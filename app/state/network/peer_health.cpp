/*
 * Turns dial results into verdicts on a peer and keeps the records in a bounded table. Failures
 * raise two counters, and crossing either limit sets `dead_until`, which `is_dead` compares with
 * the caller's clock. The table pairs a map with a list in order of last use, each record holding
 * its own list position. Its methods do not lock the public `mutex`.
 */
#include "app/state/network/peer_health.hpp"

#include <limits>

namespace corvetail::app::swarm_task {
namespace {

constexpr auto kWindow = std::chrono::seconds(300);
constexpr std::uint32_t kDeadAfterConsecutive = 4;
constexpr std::uint32_t kBurstAbove = 5;

void add_one(std::uint32_t& count) {
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
}

p2p::Duration dead_pause(std::uint32_t generation) {
  // Generation 2 gives 300 s * 4 = 1200 s. The bound also keeps the shift small however high the
  // generation climbs.
  if (generation < 4) return std::chrono::seconds(300) * (1u << generation);
  return std::chrono::seconds(3600);
}

}  // namespace

bool record_dial_failure(PeerHealth& health, p2p::Instant now) {
  add_one(health.consecutive);
  bool burst = false;
  // The window is anchored at its first failure and does not slide: one at 300 s still belongs to
  // it, one at 301 s opens a new window with count 1.
  if (!health.failure_window_start || now - *health.failure_window_start > kWindow) {
    health.failure_window_start = now;
    health.window_failures = 1;
  } else {
    add_one(health.window_failures);
    burst = health.window_failures > kBurstAbove;
  }
  if (health.consecutive < kDeadAfterConsecutive && !burst) return false;
  // Failures during a running pause are counted but neither extend it nor raise the generation, so
  // one pause yields one verdict.
  if (health.dead_until && now < *health.dead_until) return false;
  health.dead_until = now + dead_pause(health.generation);
  add_one(health.generation);
  return true;
}

void record_connection_success(PeerHealth& health, p2p::Instant now) {
  health.consecutive = 0;
  health.window_failures = 0;
  health.failure_window_start.reset();
  // A success during the pause leaves verdict and generation standing; `is_dead` stays true until
  // the time runs out.
  if (!health.dead_until || *health.dead_until <= now) {
    health.dead_until.reset();
    health.generation = 0;
  }
}

PeerHealth& PeerHealthTable::at(const p2p::PeerId& peer) {
  if (auto found = records_.find(peer); found != records_.end()) {
    // Splicing moves the node without invalidating the iterator stored in the record. `find` does
    // not do this, so looking a peer up does not protect it from eviction.
    order_.splice(order_.end(), order_, found->second.second);
    return found->second.first;
  }
  if (records_.size() >= kCapacity) {
    records_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(peer);
  return records_.emplace(peer, std::make_pair(PeerHealth{}, std::prev(order_.end()))).first->second.first;
}

PeerHealth* PeerHealthTable::find(const p2p::PeerId& peer) {
  auto found = records_.find(peer);
  return found == records_.end() ? nullptr : &found->second.first;
}

bool PeerHealthTable::is_dead(const p2p::PeerId& peer, p2p::Instant now) {
  auto* health = find(peer);
  return health && health->dead_until && *health->dead_until > now;
}

}  // namespace corvetail::app::swarm_task
