/*
 * Hands out the listed peers one by one and counts those still unanswered. Each Contact from next
 * adds one to in_flight_, and the first outcome for that peer takes it off again through settle.
 * The lookup finishes when the list is used up and nothing is in flight, or at once through
 * finish.
 */
#include "p2p/protocols/kad/fixed_peers_lookup.hpp"

namespace corvetail::p2p::kad {

LookupStep FixedPeersLookup::next() {
  if (finished_) return {LookupStep::Kind::Finished, std::nullopt};
  if (in_flight_ >= parallelism_) return {LookupStep::Kind::AtCapacity, std::nullopt};
  while (!remaining_.empty()) {
    PeerId peer = std::move(remaining_.front());
    remaining_.pop_front();
    if (!contacted_.try_emplace(peer, PeerState::Waiting).second) continue;  // listed twice: asked once
    ++in_flight_;
    return {LookupStep::Kind::Contact, std::move(peer)};
  }
  if (in_flight_ > 0) return {LookupStep::Kind::Waiting, std::nullopt};
  finished_ = true;
  return {LookupStep::Kind::Finished, std::nullopt};
}

// Only a peer still in Waiting is accepted, so a repeated or unknown report returns false and
// cannot lower in_flight_ twice.
bool FixedPeersLookup::settle(const PeerId& peer, PeerState outcome) {
  if (finished_) return false;
  auto found = contacted_.find(peer);
  if (found == contacted_.end() || found->second != PeerState::Waiting) return false;
  found->second = outcome;
  --in_flight_;
  return true;
}

std::vector<PeerId> FixedPeersLookup::into_result() && {
  std::vector<PeerId> out;
  for (const auto& [peer, state] : contacted_) {
    if (state == PeerState::Succeeded) out.push_back(peer);
  }
  return out;
}

}  // namespace corvetail::p2p::kad
