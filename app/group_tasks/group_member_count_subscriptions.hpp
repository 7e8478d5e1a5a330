#pragma once
// The member count's share of the peers heard subscribing to group topics (or saying there that
// they left, writing there or proving they hold the key: other queues of the same kind), taken to
// the store on the blocking pool. Peers can subscribe as fast as their links carry it, and a job each
// would fill the pool and the store's writer while commands, intake and disk work wait. So the
// pairs (group, peer) wait in a bounded queue, and one blocking job at a time drains it: a new
// job starts only once the last one has ended. A pair that finds the queue full is dropped; the
// next lookup of the group counts its peer anyway, and one already waiting takes its repeats.
// (The swarm task hands each SUBSCRIBE on once; rows and proofs come as often as they are heard.)
//
//   auto jobs = SubscribedMemberJobs::create(spawn_blocking, take);  // take runs on the pool
//   jobs->offer(group_id, peer);                                      // for each pair heard
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/runtime/blocking_pool.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class SubscribedMemberJobs : public std::enable_shared_from_this<SubscribedMemberJobs> {
 public:
  /// The work of one pair, on the blocking pool.
  using Take = std::function<void(const std::string& group_id, const p2p::PeerId& peer)>;
  /// Pairs waiting for the job, at most.
  static constexpr std::size_t kWaiting = 256;

  static std::shared_ptr<SubscribedMemberJobs> create(BlockingSpawn spawn, Take take, std::size_t waiting = kWaiting);

  /// A peer heard subscribing to the topic of `group_id`; never waits for the store. Safe from
  /// any thread.
  void offer(std::string group_id, p2p::PeerId peer);

  SubscribedMemberJobs(BlockingSpawn spawn, Take take, std::size_t waiting);

 private:
  using Pair = std::pair<std::string, p2p::PeerId>;

  /// The job: takes the waiting pairs one by one until none is left.
  void drain();

  const BlockingSpawn spawn_;
  const Take take_;
  const std::size_t most_waiting_;
  std::mutex mutex_;
  std::deque<Pair> waiting_;
  bool draining_ = false;
};

}  // namespace corvetail::app
