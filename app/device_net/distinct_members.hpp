#pragma once
// How many people a set of peers is: the devices of one account count once. A device counts as
// its account while its certificate is valid and for 10 minutes after (a device renewing its
// certificate is not split off in between); a peer the registry does not know counts as
// itself.
#include <cstdint>
#include <set>

#include "app/swarm_task/connections/device_certificate_check.hpp"

namespace corvetail::app::device_net {

std::size_t count_distinct_members(swarm_task::SharedDeviceRegistry& registry, const std::set<p2p::PeerId>& peers,
                                   std::uint64_t unix_now);

}  // namespace corvetail::app::device_net
