/*
 * Takes a dial request through its checks and either adds it to the connection pool or refuses it.
 * The peer condition comes first, then the behaviour's say, then the choice of addresses, and only
 * a request that passes all three reaches pool_.add_outgoing. Refusals leave through fail_dial, so
 * the behaviour and the caller learn the same error. Accepted dials with a known peer are recorded
 * in pending_dials_, which later peer conditions read and the pool event handlers clear by
 * connection id.
 */
#pragma once
// Swarm<B>::dial; included by swarm_impl.hpp only.
#include "p2p/swarm/swarm.hpp"

namespace corvetail::p2p {

// Queues no event for the owner: a refusal is known only to the behaviour and to the caller of
// dial.
template <NetworkBehaviour B>
tl::expected<void, DialError> Swarm<B>::fail_dial(const std::optional<PeerId>& peer, ConnectionId id,
                                                  DialError error) {
  // The behaviour is told while error is still intact; the move into the result has to come
  // second.
  notify(FromSwarm::DialFailure{peer, id, error});
  return tl::unexpected(std::move(error));
}

// pending_dials_ is keyed by connection id, so finding a peer means scanning the values, and one
// peer may appear under several ids.
template <NetworkBehaviour B>
bool Swarm<B>::dial_condition_holds(const PeerId& peer, PeerCondition condition) const {
  auto dialing = [&] {
    return std::any_of(pending_dials_.begin(), pending_dials_.end(), [&](const auto& entry) { return entry.second == peer; });
  };
  switch (condition) {
    case PeerCondition::Disconnected: return !pool_.is_connected(peer);
    case PeerCondition::NotDialing: return !dialing();
    case PeerCondition::DisconnectedAndNotDialing: return !dialing() && !pool_.is_connected(peer);
    case PeerCondition::Always: return true;
  }
  return true;
}

template <NetworkBehaviour B>
tl::expected<void, DialError> Swarm<B>::dial(dial_opts::DialOpts opts) {
  const std::optional<PeerId> peer = opts.dial_peer_id();
  const ConnectionId id = opts.connection_id;
  if (peer && !dial_condition_holds(*peer, opts.condition)) {
    return fail_dial(peer, id, DialError::DialPeerConditionFalse{opts.condition});
  }
  auto proposed = behaviour_.handle_pending_outbound_connection(id, peer, opts.addresses, opts.role_override);
  if (!proposed) return fail_dial(peer, id, DialError::Denied{std::move(proposed.error())});

  std::vector<Multiaddr> addresses = dial_addresses(opts, peer, std::move(*proposed));
  if (addresses.empty()) return fail_dial(peer, id, DialError::NoAddresses{});

  auto attempts = build_dial_attempts(addresses, peer, opts.role_override, opts.port_use, *transport_);
  pool_.add_outgoing(std::move(attempts), peer, opts.role_override, opts.port_use, opts.dial_concurrency_factor_override,
                     id);
  // A dial without a peer id is not recorded, so the NotDialing conditions cannot see it.
  if (peer) pending_dials_.emplace(id, *peer);
  return {};
}

// The options' addresses (and the behaviour's, when asked for), without the swarm's own
// listen addresses, duplicates and what the dial address filter vetoes, in order.
template <NetworkBehaviour B>
std::vector<Multiaddr> Swarm<B>::dial_addresses(const dial_opts::DialOpts& opts, const std::optional<PeerId>& peer,
                                                std::vector<Multiaddr> proposed) {
  std::vector<Multiaddr> candidates = opts.addresses;
  if (opts.extend_addresses_through_behaviour) {
    candidates.insert(candidates.end(), std::make_move_iterator(proposed.begin()),
                      std::make_move_iterator(proposed.end()));
  } else if (!proposed.empty()) {
    swarm_log::addresses_discarded(opts.connection_id.value, proposed.size());
  }

  std::vector<Multiaddr> kept;
  for (auto& address : candidates) {
    const bool own = std::any_of(listener_addrs_.begin(), listener_addrs_.end(), [&](const auto& entry) {
      return std::find(entry.second.begin(), entry.second.end(), address) != entry.second.end();
    });
    // Comparing with kept rather than candidates lets the first occurrence win and avoids
    // moved-from entries: A, B, A gives A, B.
    const bool repeated = std::find(kept.begin(), kept.end(), address) != kept.end();
    if (!own && !repeated) kept.push_back(std::move(address));
  }

  if (dial_address_filter_) {
    const std::size_t before = kept.size();
    // Runs after the other removals, so the filter is asked once per distinct address. An empty
    // result makes dial fail with NoAddresses.
    std::erase_if(kept, [&](const Multiaddr& address) { return !dial_address_filter_(peer, address); });
    if (kept.size() != before) {
      swarm_log::addresses_vetoed(opts.connection_id.value, peer ? &*peer : nullptr, before - kept.size());
    }
  }
  return kept;
}

}  // namespace corvetail::p2p
