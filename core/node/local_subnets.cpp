#include "core/node/local_subnets.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace corvetail::core {
namespace {

struct SharedSubnets {
  std::shared_mutex lock;
  std::vector<LocalSubnet> list;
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

}  // namespace corvetail::core
