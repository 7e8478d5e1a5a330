#pragma once
// InflightTable: the node's own whole-object requests in flight, by request id and by (peer,
// content id), so that no peer is asked twice for the same object while an answer is pending;
// each keeps when its object was first asked for, a retry keeping the ask it repeats. Owned by
// the network task alone; no lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

class InflightTable {
 public:
  using Pair = std::pair<p2p::PeerId, std::string>;
  struct Finished {
    Pair pair;
    p2p::Instant asked{};
    bool operator==(const Finished&) const = default;
  };

  /// Records `request` as in flight for (peer, key), its object asked for at `asked`; an id
  /// recorded before for another pair moves, and that pair's count drops (it goes at zero).
  void record(std::uint64_t request, const p2p::PeerId& peer, const std::string& key, p2p::Instant asked);
  bool contains(const p2p::PeerId& peer, const std::string& key) const { return count_by_pair_.contains({peer, key}); }
  /// The pair of a finished request and when its object was asked for, or nothing for an
  /// unknown id.
  std::optional<Finished> finish(std::uint64_t request);
  /// A new connection to the peer: it may be asked again for anything; the requests sent
  /// before still give their content id when they end.
  void reopen_peer(const p2p::PeerId& peer);

  std::size_t size() const { return pair_by_request_.size(); }

 private:
  void release(const Pair& pair);

  std::map<std::uint64_t, Finished> pair_by_request_;
  std::map<Pair, std::uint32_t> count_by_pair_;
};

}  // namespace corvetail::app::swarm_task
