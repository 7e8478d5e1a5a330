#include "app/commands/groups/replica_tally.hpp"

#include <algorithm>

namespace corvetail::app {
namespace {

class ReplicaGathering final : public p2p::Future<ReplicaTally> {
 public:
  ReplicaGathering(std::vector<p2p::PeerId> peers, std::vector<ReplicaReceiver> receivers,
                   std::shared_ptr<p2p::TimerSource> timers)
      : peers_(std::move(peers)), receivers_(std::move(receivers)), timers_(std::move(timers)) {}

  p2p::Poll<ReplicaTally> poll(p2p::Context& cx) override {
    if (!deadline_) deadline_ = timers_->sleep(kReplicaWindow);
    while (next_ < std::min(receivers_.size(), peers_.size())) {
      // The deadline is looked at before each receiver: one reached too late is not read.
      if (timers_->now() >= deadline_->deadline()) break;
      auto answer = receivers_[next_].poll(cx);
      if (answer.is_pending()) {
        if (deadline_->poll(cx).is_ready()) break;
        return p2p::pending;
      }
      if (answer->has_value() && **answer) take(peers_[next_], ***answer);
      ++next_;
    }
    return std::move(tally_);
  }

 private:
  void take(const p2p::PeerId& peer, const core::ReplQueryResponse& response) {
    ++tally_.responded;
    if (!response.has_group) return;
    std::string text = peer.to_base58();
    auto& holders = tally_.nerves_with_group;
    if (std::find(holders.begin(), holders.end(), text) == holders.end()) holders.push_back(std::move(text));
    tally_.largest_replication = std::max(tally_.largest_replication, response.replication);
    tally_.syncing = tally_.syncing || response.syncing;
  }

  std::vector<p2p::PeerId> peers_;
  std::vector<ReplicaReceiver> receivers_;
  std::shared_ptr<p2p::TimerSource> timers_;
  std::unique_ptr<p2p::Sleep> deadline_;
  std::size_t next_ = 0;
  ReplicaTally tally_;
};

}  // namespace

std::uint64_t ReplicaTally::replication() const {
  return std::max<std::uint64_t>(nerves_with_group.size(), largest_replication);
}

p2p::BoxFuture<ReplicaTally> tally_replica_answers(std::vector<p2p::PeerId> peers,
                                                   std::vector<ReplicaReceiver> receivers,
                                                   std::shared_ptr<p2p::TimerSource> timers) {
  return std::make_unique<ReplicaGathering>(std::move(peers), std::move(receivers), std::move(timers));
}

}  // namespace corvetail::app
