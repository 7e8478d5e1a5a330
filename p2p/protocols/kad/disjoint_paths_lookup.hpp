#pragma once
// DisjointPathsLookup: several closest-peers walks that never share what one of them learnt.
// A peer is asked once, by the path that reached it first; the peers it reports go to that path
// alone, while the other paths that reach it later learn only whether it answered. Successive
// calls of `next` start with successive paths.
#include <cstddef>
#include <map>
#include <vector>

#include "p2p/protocols/kad/closest_peers_lookup.hpp"

namespace corvetail::p2p::kad {

class DisjointPathsLookup {
 public:
  /// As many paths as `settings.parallelism`, each over the same first 20 known peers.
  DisjointPathsLookup(LookupSettings settings, const KeyHash& target, const std::vector<TableKey<PeerId>>& known);

  LookupStep next(Instant now);
  bool on_success(const PeerId& peer, const std::vector<PeerId>& closer_peers);
  bool on_failure(const PeerId& peer);
  void finish();
  /// Finishes the paths that first asked any of `peers`; true when every path is finished.
  bool finish_paths(const std::vector<PeerId>& peers);
  bool is_finished() const;
  /// The answering peers of all paths, nearest first, each once.
  std::vector<PeerId> into_result() &&;

 private:
  enum class Response { Pending, Succeeded, Failed };
  struct ContactRecord {
    std::size_t first_path;
    Response response;
  };

  KeyHash target_;
  std::vector<ClosestPeersLookup> paths_;
  std::size_t path_cycle_ = 0;
  std::map<PeerId, ContactRecord> contacted_;
};

}  // namespace corvetail::p2p::kad
