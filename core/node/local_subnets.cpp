#include "core/node/local_subnets.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace corvetail::core {
namespace {

struct SharedSubnets {
  std::shared_mutex lock;
  std::vector<LocalSubnet> list;
  // Taken only inside `lock`, never the other way round.
  std::mutex last_nonempty_lock;
  std::vector<LocalSubnet> last_nonempty;
};

SharedSubnets& shared_subnets() {
  static SharedSubnets subnets;
  return subnets;
}

}  // namespace

std::vector<LocalSubnet> local_subnets() {
  auto& shared = shared_subnets();
  std::shared_lock read(shared.lock);
  return shared.list;
}

bool local_subnets_admit(std::uint32_t address) {
  auto& shared = shared_subnets();
  std::shared_lock read(shared.lock);
  if (shared.list.empty()) return true;
  return std::any_of(shared.list.begin(), shared.list.end(),
                     [address](const LocalSubnet& subnet) { return subnet.contains(address); });
}

std::vector<LocalSubnet> replace_local_subnets(std::vector<LocalSubnet> subnets) {
  auto& shared = shared_subnets();
  std::unique_lock write(shared.lock);
  std::swap(shared.list, subnets);
  return subnets;
}

CensusOutcome install_census(std::vector<LocalSubnet> subnets) {
  auto& shared = shared_subnets();
  std::unique_lock write(shared.lock);
  if (subnets == shared.list) return {};
  bool lost = false;
  {
    std::lock_guard last(shared.last_nonempty_lock);
    const auto& reference = shared.list.empty() ? shared.last_nonempty : shared.list;
    lost = std::any_of(reference.begin(), reference.end(), [&](const LocalSubnet& subnet) {
      return !std::binary_search(subnets.begin(), subnets.end(), subnet);
    });
    if (!subnets.empty()) shared.last_nonempty = subnets;
  }
  shared.list = std::move(subnets);
  return {true, lost};
}

}  // namespace corvetail::core
