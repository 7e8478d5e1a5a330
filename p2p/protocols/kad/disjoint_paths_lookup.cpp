/*
 * Runs several closest-peers walks towards one target and merges their results. next takes steps
 * from the paths in turn, and contacted_ records which path asked a peer first and how that
 * contact ended. Outcomes passed to on_success and on_failure are looked up there and handed to
 * every path, though only the first one receives the reported peers. An outcome for a peer that
 * next never gave out is refused.
 */
#include "p2p/protocols/kad/disjoint_paths_lookup.hpp"

#include <algorithm>

namespace corvetail::p2p::kad {

DisjointPathsLookup::DisjointPathsLookup(LookupSettings settings, const KeyHash& target,
                                         const std::vector<TableKey<PeerId>>& known)
    : target_(target) {
  const std::vector<TableKey<PeerId>> first(known.begin(),
                                            known.begin() + static_cast<std::ptrdiff_t>(std::min(known.size(), kMaxKnownPeersTaken)));
  // A parallelism of 0 still gives one path, which also keeps the modulo in next from dividing by
  // zero.
  const std::size_t count = std::max<std::size_t>(settings.parallelism, 1);
  paths_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) paths_.emplace_back(settings, target, first);
}

LookupStep DisjointPathsLookup::next(Instant now) {
  std::optional<LookupStep::Kind> aggregate;
  for (std::size_t visit = 0; visit < paths_.size(); ++visit) {
    const std::size_t index = path_cycle_;
    // The cycle moves on before the path is asked, so returning a contact leaves the next call at
    // the following path. With three paths, a contact from path 0 leaves it at 1, while three
    // visits without a contact bring it back to where it began.
    path_cycle_ = (path_cycle_ + 1) % paths_.size();
    ClosestPeersLookup& path = paths_[index];
    for (;;) {
      LookupStep step = path.next(now);
      if (step.kind == LookupStep::Kind::Waiting) {
        // Waiting outranks AtCapacity whichever comes first, and Finished is reported only if no
        // path gave either.
        aggregate = LookupStep::Kind::Waiting;
        break;
      }
      if (step.kind == LookupStep::Kind::AtCapacity) {
        if (!aggregate) aggregate = LookupStep::Kind::AtCapacity;
        break;
      }
      if (step.kind == LookupStep::Kind::Finished) break;
      // The insertion decides ownership: if it succeeds, this path becomes the peer's first path
      // and the contact goes out. Otherwise the loop asks the same path again, until it yields a
      // new peer or has none to offer for now.
      auto [record, first_time] = contacted_.try_emplace(*step.peer, ContactRecord{index, Response::Pending});
      if (first_time) return step;
      // Another path asked this peer first: this path waits on its own deadline, or learns
      // the outcome already known, without the peers reported to the other path.
      if (record->second.response == Response::Pending) continue;
      if (record->second.response == Response::Succeeded) {
        path.on_success(*step.peer, {});
      } else {
        path.on_failure(*step.peer);
      }
    }
  }
  return {aggregate.value_or(LookupStep::Kind::Finished), std::nullopt};
}

bool DisjointPathsLookup::on_success(const PeerId& peer, const std::vector<PeerId>& closer_peers) {
  auto found = contacted_.find(peer);
  if (found == contacted_.end()) return false;
  const std::size_t first = found->second.first_path;
  // The first path's verdict is the one returned and recorded. If it refuses the outcome, the
  // record keeps its earlier response, but the other paths are still told.
  const bool taken = paths_[first].on_success(peer, closer_peers);
  if (taken) found->second.response = Response::Succeeded;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (i != first) paths_[i].on_success(peer, {});
  }
  return taken;
}

bool DisjointPathsLookup::on_failure(const PeerId& peer) {
  auto found = contacted_.find(peer);
  if (found == contacted_.end()) return false;
  const std::size_t first = found->second.first_path;
  const bool taken = paths_[first].on_failure(peer);
  if (taken) found->second.response = Response::Failed;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (i != first) paths_[i].on_failure(peer);
  }
  return taken;
}

void DisjointPathsLookup::finish() {
  for (auto& path : paths_) path.finish();
}

bool DisjointPathsLookup::finish_paths(const std::vector<PeerId>& peers) {
  for (const auto& peer : peers) {
    if (auto found = contacted_.find(peer); found != contacted_.end()) paths_[found->second.first_path].finish();
  }
  return is_finished();
}

bool DisjointPathsLookup::is_finished() const {
  return std::all_of(paths_.begin(), paths_.end(), [](const auto& path) { return path.is_finished(); });
}

// Merges the paths' lists by repeatedly taking the nearest front entry, which relies on each list
// being sorted nearest first. With distances 1, 5 on path 0 and 3, 5 on path 1, where both 5s are
// the same peer, it takes 1, then 3, then drops path 1's copy and takes 5 once. The paths are
// moved from, so the lookup is spent afterwards.
std::vector<PeerId> DisjointPathsLookup::into_result() && {
  struct Cursor {
    std::vector<PeerId> peers;
    std::size_t at = 0;
    std::vector<Distance> distances;
  };
  std::vector<Cursor> cursors;
  for (auto& path : paths_) {
    Cursor cursor{std::move(path).into_result(), 0, {}};
    for (const auto& peer : cursor.peers) cursor.distances.push_back(hash_distance(kbucket_key_of_peer(peer).hash, target_));
    cursors.push_back(std::move(cursor));
  }
  std::vector<PeerId> out;
  for (;;) {
    std::optional<std::size_t> choice;
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      Cursor& cursor = cursors[i];
      if (cursor.at >= cursor.peers.size()) continue;
      if (!choice) {
        choice = i;
        continue;
      }
      Cursor& chosen = cursors[*choice];
      if (cursor.peers[cursor.at] == chosen.peers[chosen.at]) {
        ++cursor.at;  // the same peer from a later path is dropped
      } else if (!(chosen.distances[chosen.at] < cursor.distances[cursor.at])) {
        choice = i;
      }
    }
    if (!choice) return out;
    Cursor& chosen = cursors[*choice];
    out.push_back(chosen.peers[chosen.at++]);
  }
}

}  // namespace corvetail::p2p::kad
