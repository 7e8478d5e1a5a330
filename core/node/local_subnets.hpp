#pragma once
// The IPv4 subnets of the machine's own interfaces, shared by the whole process: private
// addresses are dialled and announced only inside them. Each entry is (network, mask) with
// the address read as a big-endian number; the list is sorted by (network, mask), no repeats.
#include <compare>
#include <cstdint>
#include <vector>

namespace corvetail::core {

struct LocalSubnet {
  std::uint32_t network = 0;
  std::uint32_t mask = 0;

  bool contains(std::uint32_t address) const { return (address & mask) == network; }
  auto operator<=>(const LocalSubnet&) const = default;
};

/// A copy of the current list.
std::vector<LocalSubnet> local_subnets();

/// True when the list is empty (nothing is known yet) or some subnet contains `address`.
bool local_subnets_admit(std::uint32_t address);

/// Replaces the list under the write lock; gives the list it replaced.
std::vector<LocalSubnet> replace_local_subnets(std::vector<LocalSubnet> subnets);

struct CensusOutcome {
  bool changed = false;
  bool lost = false;  // a subnet of the last non-empty list is gone
  bool operator==(const CensusOutcome&) const = default;
};

/// Installs a new census (sorted, no repeats). A subnet counts as lost when it was in the
/// current list, or, while that is empty, in the last non-empty one: a network that drops
/// out and comes back a minute later is not a change of network.
CensusOutcome install_census(std::vector<LocalSubnet> subnets);

}  // namespace corvetail::core
