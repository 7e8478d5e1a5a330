#pragma once
// How many people a set of peers is: the devices of one account count once. A device counts as
// its account while its certificate is valid and for 10 minutes after (a device renewing its
// certificate is not split off in between); a peer the registry does not know counts as
// itself.
//
//   auto count = distinct_members_counter(state.device_registry);
//   std::size_t people = count(providers);
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "app/state/network/device_certificate_check.hpp"

namespace corvetail::app::device_net {

/// Holds the registry's lock for the whole count.
std::size_t count_distinct_members(swarm_task::SharedDeviceRegistry& registry, const std::set<p2p::PeerId>& peers,
                                   std::uint64_t unix_now);

/// The count above over `registry` at the system clock's time (0 before the epoch), as the
/// member counts of groups take it.
std::function<std::size_t(const std::set<p2p::PeerId>&)> distinct_members_counter(
    std::shared_ptr<swarm_task::SharedDeviceRegistry> registry);

}  // namespace corvetail::app::device_net
