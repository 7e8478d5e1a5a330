#pragma once
// How many people a set of peers is: the devices of one account count once. A device counts as
// its account while its certificate is valid and for 10 minutes after (a device renewing its
// certificate is not split off in between); a peer the registry does not know counts as
// itself.
//
//   std::size_t people = count_distinct_members(*state.device_registry, providers, now);
//   auto people = people_finder(state.device_registry)(providers);  // proven accounts apart
//   auto devices = peer_ties(state.device_registry).devices(account);   // a person's other peers
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "app/state/network/device_certificate_check.hpp"
#include "core/messaging/member_leave_standing.hpp"

namespace corvetail::app::device_net {

/// The people among some peers: the accounts of the devices the registry knows (`proven`, with
/// those devices in `proven_devices`), and the other peers as themselves (`unproven`: an
/// account's own key, or a device whose certificate has not arrived yet, so it may stand for
/// someone among the proven).
struct PeopleAmong {
  std::set<p2p::PeerId> proven;
  std::set<p2p::PeerId> proven_devices;
  std::set<p2p::PeerId> unproven;
};

/// Holds the registry's lock for the whole sorting.
PeopleAmong people_among(swarm_task::SharedDeviceRegistry& registry, const std::set<p2p::PeerId>& peers,
                         std::uint64_t unix_now);

/// `people_among` over `registry` at the system clock's time (0 before the epoch), as the member
/// counts of groups take it.
std::function<PeopleAmong(const std::set<p2p::PeerId>&)> people_finder(
    std::shared_ptr<swarm_task::SharedDeviceRegistry> registry);

/// The ties `registry` knows between accounts and their devices (base58 both ways: nothing for an
/// id that is no peer's), at the system clock's time, as a leaver's signs are read
/// (core/messaging/member_leave_standing.hpp).
core::PeerTies peer_ties(std::shared_ptr<swarm_task::SharedDeviceRegistry> registry);

/// Holds the registry's lock for the whole count.
std::size_t count_distinct_members(swarm_task::SharedDeviceRegistry& registry, const std::set<p2p::PeerId>& peers,
                                   std::uint64_t unix_now);

}  // namespace corvetail::app::device_net
