#pragma once
// The census of the machine's own IPv4 subnets, which decides which private addresses the
// node dials and announces (`local_subnets.hpp` keeps the list).
#include <span>
#include <string>
#include <vector>

#include "core/node/local_subnets.hpp"
#include "p2p/transports/tcp/if_watcher.hpp"

namespace corvetail::core {

/// The subnets of the IPv4 networks given, skipping loopback, link-local and 0.0.0.0;
/// sorted, without repeats. Prefix lengths above 32 count as 32.
std::vector<LocalSubnet> subnets_of_networks(std::span<const p2p::IpNetwork> networks);

/// "10.0.0.0/8, 192.168.1.0/24", or "<ninguna>" for an empty list.
std::string subnets_text(std::span<const LocalSubnet> subnets);

/// Reads the interfaces now and installs the result, logging the new list when it changed.
/// When the interfaces cannot be read the list is left as it is.
CensusOutcome census_local_subnets();

}  // namespace corvetail::core
