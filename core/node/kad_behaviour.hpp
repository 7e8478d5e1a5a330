#pragma once
// The node's Kademlia member: its record store with the node's limits and admission tests, and
// the behaviour with the node's timings, address filter and fixed mode.
//
//   auto dht = build_kad_behaviour(local_peer, flags, profile, timers);
//   dht.put_record({group_record_key(group_id), sealed_card, {}, {}}, p2p::kad::Quorum::one());
#include <memory>

#include "core/node/swarm_profile.hpp"
#include "p2p/protocols/kad/behaviour.hpp"

namespace corvetail::core {

/// The store's limits and the admission of other peers' records.
p2p::kad::MemoryStoreConfig kad_store_config();
/// The node's Kademlia settings for `profile` and `flags`.
p2p::kad::KadConfig kad_config(const NodeFlags& flags, const SwarmProfile& profile);
/// Server mode only with the address filters off and the profile asking for it.
p2p::kad::Mode kad_mode(const NodeFlags& flags, const SwarmProfile& profile);

p2p::kad::Behaviour build_kad_behaviour(const p2p::PeerId& local_peer, const NodeFlags& flags,
                                        const SwarmProfile& profile, std::shared_ptr<p2p::TimerSource> timers);

}  // namespace corvetail::core
