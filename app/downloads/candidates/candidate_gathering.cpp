/*
 * Builds one ordered list of peers for an object, starting with the sources that need no wait and
 * then suspending twice: for the store's senders, looked up on the blocking pool, and for the
 * network task's connected peers. Each source goes through the same duplicate check, so a peer
 * named twice keeps its earlier place. The siblings are collected at the start but put in front at
 * the very end, and until then they live in their own list.
 */
#include "app/downloads/candidates/candidate_gathering.hpp"

#include <algorithm>

#include "app/downloads/candidates/own_devices.hpp"
#include "app/downloads/candidates/sender_candidates.hpp"
#include "app/runtime/blocking_pool.hpp"

namespace corvetail::app::downloads {
namespace {

std::vector<p2p::PeerId> siblings_of(const AppState& state, const CandidateSources& sources, const p2p::PeerId& own) {
  std::vector<p2p::PeerId> siblings;
  if (!sources.siblings_enabled()) return siblings;
  for (const auto& [peer, link] : peer_set_sorted(*state.device_peers)) {
    if (peer != own) append_new_peer(siblings, peer);
  }
  return siblings;
}

// Equal times keep the order in which the table gave them: A at 5, B at 9 and C at 5 come out as
// B, A, C.
std::vector<p2p::PeerId> attesters_latest_first(const AppState& state, std::string_view cid) {
  const auto held = state.lethe.attestation_holders->holders(cid);
  std::vector<std::pair<p2p::PeerId, std::uint64_t>> attested(held.begin(), held.end());
  std::stable_sort(attested.begin(), attested.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<p2p::PeerId> peers;
  for (auto& [peer, at] : attested) peers.push_back(std::move(peer));
  return peers;
}

// With no store the answer is an empty list that is ready at once, so the caller awaits both cases
// alike. The pool's work owns its copies of the id, the peer and the handles, because it may run
// after this call has returned.
p2p::BoxFuture<std::vector<p2p::PeerId>> sender_lookup(const AppState& state, const CandidateSources& sources,
                                                       const std::string& cid, const p2p::PeerId& own) {
  auto store = state.store_cell->get();
  if (!store) return p2p::ready_future(std::vector<p2p::PeerId>());
  return on_blocking_pool<std::vector<p2p::PeerId>>(
      [store, registry = sources.device_registry, cid, own] {
        return media_sender_candidates(*store, cid, std::nullopt, own, kSenderCandidatesAsked, registry.get());
      },
      {});
}

}  // namespace

bool append_new_peer(std::vector<p2p::PeerId>& peers, const p2p::PeerId& peer) {
  if (std::find(peers.begin(), peers.end(), peer) != peers.end()) return false;
  peers.push_back(peer);
  return true;
}

// The parameters are taken by value so that the coroutine's frame owns them across both
// suspensions; a reference to a caller's object could dangle by the time it resumes.
p2p::Task<CandidateLists> gather_transfer_candidates(std::optional<p2p::PeerId> first, AppState state,
                                                     CandidateSources sources, std::string cid,
                                                     p2p::PeerId own_peer) {
  CandidateLists lists;
  lists.siblings = siblings_of(state, sources, own_peer);
  auto& candidates = lists.candidates;
  const auto add = [&](const p2p::PeerId& peer) {
    if (peer != own_peer) append_new_peer(candidates, peer);
  };
  for (const auto& attester : attesters_latest_first(state, cid)) add(attester);
  std::vector<p2p::PeerId> chosen;
  state.discovery.lethe_registry->use([&](const swarm_task::LetheRegistry& registry) {
    chosen = registry.holders(cid, unix_seconds_now().value_or(0));
  });
  for (const auto& holder : chosen) {
    if (holder == own_peer) continue;
    add(holder);
    // Recorded even when `add` changed nothing: a holder that also attested is already a
    // candidate, yet still belongs in this list.
    append_new_peer(lists.lethe_holders, holder);
  }
  for (const auto& holder : state.recent_media_holders(cid)) add(holder);
  if (first && *first != own_peer && std::find(candidates.begin(), candidates.end(), *first) == candidates.end()) {
    candidates.insert(candidates.begin(), *first);
  }

  auto senders_asked = sender_lookup(state, sources, cid, own_peer);
  const auto senders = co_await std::move(senders_asked);
  for (const auto& sender : senders) add(sender);

  // Siblings are tested separately because they are not among the candidates yet. One sibling and
  // no candidate gives the 300 ms wait; nothing at all gives 2 s.
  const bool known = !candidates.empty() || !lists.siblings.empty();
  auto snapshot = p2p::within(state.swarm_snapshot_15(),
                              state.timers->sleep(known ? p2p::Duration(kSwarmPeersWaitKnown) : kSwarmPeersWaitUnknown));
  const auto connected = co_await std::move(snapshot);
  // When the sleep ends first there is no snapshot, and the list goes on with what was gathered
  // before.
  if (connected) {
    for (const auto& peer : *connected) add(peer);
  }

  if (!lists.siblings.empty()) {
    // Starting from the siblings moves one that another source also named to the front: siblings
    // S1, S2 and candidates A, S2, B give S1, S2, A, B.
    std::vector<p2p::PeerId> merged = lists.siblings;
    for (const auto& peer : candidates) append_new_peer(merged, peer);
    candidates = std::move(merged);
  }
  co_return lists;
}

}  // namespace corvetail::app::downloads
