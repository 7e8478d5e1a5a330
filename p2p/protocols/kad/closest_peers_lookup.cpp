/*
 * Runs the lookup over a map ordered by distance to the target, so a plain walk visits the nearest
 * candidates first. next hands out peers to ask and expires overdue ones, while on_success and
 * on_failure feed outcomes back through settle. in_flight_ must equal the number of Waiting
 * candidates, so it changes only together with that state. Once Finished, the lookup takes no more
 * answers.
 */
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/kad/closest_peers_lookup.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace corvetail::p2p::kad {

ClosestPeersLookup::ClosestPeersLookup(LookupSettings settings, const KeyHash& target,
                                       const std::vector<TableKey<PeerId>>& known)
    : settings_(settings), target_(target) {
  // The nearest peers come first in the list, so the cut drops the farthest.
  const std::size_t taken = std::min(known.size(), kMaxKnownPeersTaken);
  for (std::size_t i = 0; i < taken; ++i) {
    candidates_.try_emplace(hash_distance(known[i].hash, target_), Candidate{known[i]});
  }
}

// Walks the candidates from the nearest and returns at the first decision. Unresponsive and failed
// peers are passed over and do not block the end of the lookup.
LookupStep ClosestPeersLookup::next(Instant now) {
  if (state_ == State::Finished) return {LookupStep::Kind::Finished, std::nullopt};
  // Capacity is judged once, before the walk: a time-out found below frees room only for the
  // next call.
  const std::size_t capacity = state_ == State::Stalled ? std::max(settings_.parallelism, settings_.num_results)
                                                        : settings_.parallelism;
  const bool at_capacity = in_flight_ >= capacity;
  std::size_t successes = 0;
  bool counting = true;
  for (auto& [distance, candidate] : candidates_) {
    switch (candidate.progress) {
      case Progress::Waiting:
        if (now >= candidate.deadline) {
          candidate.progress = Progress::Unresponsive;  // a late answer is still taken
          --in_flight_;
          break;
        }
        if (at_capacity) return {LookupStep::Kind::AtCapacity, std::nullopt};
        // Successes beyond this peer no longer count. With num_results 2 and the order succeeded,
        // waiting, succeeded, only one counts and the lookup goes on.
        counting = false;  // a closer peer is still awaited
        break;
      case Progress::Succeeded:
        if (counting && ++successes >= settings_.num_results) {
          state_ = State::Finished;
          return {LookupStep::Kind::Finished, std::nullopt};
        }
        break;
      case Progress::NotContacted:
        if (at_capacity) return {LookupStep::Kind::AtCapacity, std::nullopt};
        candidate.progress = Progress::Waiting;
        candidate.deadline = now + settings_.peer_timeout;
        ++in_flight_;
        return {LookupStep::Kind::Contact, candidate.key.source};
      case Progress::Unresponsive:
      case Progress::Failed: break;
    }
  }
  // Nobody is left to ask here, so the lookup either waits for open requests or ends with fewer
  // results than wanted.
  if (in_flight_ > 0) return {LookupStep::Kind::Waiting, std::nullopt};
  state_ = State::Finished;
  return {LookupStep::Kind::Finished, std::nullopt};
}

ClosestPeersLookup::Candidate* ClosestPeersLookup::find(const PeerId& peer) {
  auto found = candidates_.find(hash_distance(kbucket_key_of_peer(peer).hash, target_));
  return found == candidates_.end() ? nullptr : &found->second;
}

// Gives the distance of the num_results-th nearest candidate, whatever its state, or of the
// farthest if there are fewer. It needs at least one candidate, which on_success has ensured
// through settle.
Distance ClosestPeersLookup::reference_distance() const {
  if (candidates_.size() < settings_.num_results) return candidates_.rbegin()->first;
  return std::next(candidates_.begin(), static_cast<std::ptrdiff_t>(settings_.num_results - 1))->first;
}

void ClosestPeersLookup::add_reported(TableKey<PeerId> key, const Distance& distance) {
  if (candidates_.contains(distance)) return;  // a known peer keeps its entry and state
  if (candidates_.size() >= kMaxLookupCandidates) {
    auto farthest = std::find_if(candidates_.rbegin(), candidates_.rend(),
                                 [](const auto& entry) { return entry.second.progress == Progress::NotContacted; });
    // Only peers not yet asked may be displaced, since removing a waiting one would upset
    // in_flight_. A newcomer farther out than all of them is dropped.
    if (farthest == candidates_.rend() || farthest->first < distance) {
      spdlog::debug("Lookup candidates at their cap of {}; a reported peer is dropped", kMaxLookupCandidates);
      return;
    }
    // The base of a reverse iterator points one element past it, so it is advanced first to erase
    // the element that was found.
    candidates_.erase(std::next(farthest).base());
  }
  candidates_.emplace(distance, Candidate{std::move(key)});
}

// With a parallelism of 3, the third fruitless answer in a row stalls the lookup, and one that
// brings progress resets both state and count. Failures do not come through here.
void ClosestPeersLookup::note_progress(bool progress) {
  if (progress) {
    state_ = State::Progressing;
    no_progress_count_ = 0;
  } else if (state_ == State::Progressing && ++no_progress_count_ >= settings_.parallelism) {
    state_ = State::Stalled;
  }
}

bool ClosestPeersLookup::settle(const PeerId& peer, Progress outcome) {
  if (state_ == State::Finished) return false;
  Candidate* candidate = find(peer);
  if (!candidate) return false;
  // Only an asked peer can answer; a late answer after its deadline still counts.
  if (candidate->progress == Progress::Waiting) {
    // An unresponsive peer already left the count when next expired it; lowering it again would
    // wrap the unsigned counter.
    --in_flight_;
  } else if (candidate->progress != Progress::Unresponsive) {
    return false;
  }
  candidate->progress = outcome;
  return true;
}

bool ClosestPeersLookup::on_success(const PeerId& peer, const std::vector<PeerId>& closer_peers) {
  if (!settle(peer, Progress::Succeeded)) return false;

  // Both the reference and the size check are taken before the reported peers are added, so the
  // answer is measured against what was known until then. With fewer than num_results candidates
  // any answer counts as progress.
  const Distance reference = reference_distance();
  bool progress = candidates_.size() < settings_.num_results;
  for (const auto& reported : closer_peers) {
    auto key = kbucket_key_of_peer(reported);
    const Distance distance = hash_distance(key.hash, target_);
    if (distance < reference) progress = true;
    add_reported(std::move(key), distance);
  }
  note_progress(progress);
  return true;
}

bool ClosestPeersLookup::on_failure(const PeerId& peer) { return settle(peer, Progress::Failed); }

// Consumes the lookup, as the ids are moved out; peers that failed or never answered are skipped.
std::vector<PeerId> ClosestPeersLookup::into_result() && {
  std::vector<PeerId> out;
  for (auto& [distance, candidate] : candidates_) {
    if (out.size() >= settings_.num_results) break;
    if (candidate.progress == Progress::Succeeded) out.push_back(std::move(candidate.key.source));
  }
  return out;
}

}  // namespace corvetail::p2p::kad
