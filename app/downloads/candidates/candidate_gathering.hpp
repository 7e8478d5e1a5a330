#pragma once
// The peers worth asking for a media object, from what the node already knows without waiting
// for a network-wide search: the account's other devices, the storage attestations other nodes
// sent (the state's attestation holders), the Lethe nodes the registry chooses for the object,
// the media-holder cache, the senders the store names and the network task's peers. Every list holds a peer once, in the order first added, never the node.
//
//   auto lists = co_await gather_transfer_candidates(first, state, sources, cid, own_peer);
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/network/device_certificate_check.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kSwarmPeersWaitKnown = std::chrono::milliseconds(300);
inline constexpr auto kSwarmPeersWaitUnknown = std::chrono::seconds(2);

/// What the gathering reads besides the application state.
struct CandidateSources {
  /// The account's device registry; absent: no sender's devices are added.
  std::shared_ptr<swarm_task::SharedDeviceRegistry> device_registry;
  /// The switch for the account's other devices; unset counts as on.
  std::function<bool()> siblings_enabled = [] { return true; };
};

struct CandidateLists {
  std::vector<p2p::PeerId> candidates;
  std::vector<p2p::PeerId> lethe_holders;
  std::vector<p2p::PeerId> siblings;
};

/// Candidates in the order: siblings, the first-choice peer, attesters (latest first), Lethe
/// holders, the media-holder cache, senders, the network task's peers (awaited 0.3 s when
/// something is known by then, else 2 s). Never fails; an empty answer is the caller's to judge.
p2p::Task<CandidateLists> gather_transfer_candidates(std::optional<p2p::PeerId> first, AppState state,
                                                     CandidateSources sources, std::string cid,
                                                     p2p::PeerId own_peer);

/// Appends `peer` when the list does not hold it yet; whether it did.
bool append_new_peer(std::vector<p2p::PeerId>& peers, const p2p::PeerId& peer);

}  // namespace corvetail::app::downloads
