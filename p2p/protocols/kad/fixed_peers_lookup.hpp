#pragma once
// FixedPeersLookup: contacts a given list of peers, at most `parallelism` at a time, each once.
// It has no per-peer deadline: it waits for every answer or failure, or for its query's own
// time-out. Used to hand a record to the peers a closest-peers lookup found.
#include <cstddef>
#include <deque>
#include <map>
#include <vector>

#include "p2p/protocols/kad/lookup_step.hpp"

namespace corvetail::p2p::kad {

class FixedPeersLookup {
 public:
  FixedPeersLookup(std::vector<PeerId> peers, std::size_t parallelism)
      : parallelism_(parallelism), remaining_(peers.begin(), peers.end()) {}

  LookupStep next();
  bool on_success(const PeerId& peer) { return settle(peer, PeerState::Succeeded); }
  bool on_failure(const PeerId& peer) { return settle(peer, PeerState::Failed); }
  void finish() { finished_ = true; }
  bool is_finished() const { return finished_; }
  std::vector<PeerId> into_result() &&;

 private:
  enum class PeerState { Waiting, Failed, Succeeded };
  bool settle(const PeerId& peer, PeerState outcome);

  std::size_t parallelism_;
  std::deque<PeerId> remaining_;
  std::map<PeerId, PeerState> contacted_;
  std::size_t in_flight_ = 0;
  bool finished_ = false;
};

}  // namespace corvetail::p2p::kad
