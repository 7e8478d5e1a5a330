/*
 * Asks a shared registry which account stands behind a peer, and builds from the answers a split
 * into people, a head count and two lookup functions. An account equal to the peer itself is read
 * as no known account. Lookups run under the registry's mutex.
 */
#include "app/device_net/distinct_members.hpp"

#include <algorithm>

#include "core/store/store_clock.hpp"

namespace corvetail::app::device_net {

PeopleAmong people_among(swarm_task::SharedDeviceRegistry& registry, const std::set<p2p::PeerId>& peers,
                         std::uint64_t unix_now) {
  PeopleAmong people;
  std::lock_guard lock(registry.mutex);
  for (const auto& peer : peers) {
    auto account = registry.registry.account_of(peer, unix_now);
    if (account == peer) {
      people.unproven.insert(peer);
    } else {
      // Two devices of one account add one entry to `proven` and two to `proven_devices`.
      people.proven.insert(std::move(account));
      people.proven_devices.insert(peer);
    }
  }
  return people;
}

std::function<PeopleAmong(const std::set<p2p::PeerId>&)> people_finder(
    std::shared_ptr<swarm_task::SharedDeviceRegistry> registry) {
  // The returned function shares ownership of the registry and reads the clock at each call, not
  // once when it is made.
  return [registry = std::move(registry)](const std::set<p2p::PeerId>& peers) {
    return people_among(*registry, peers, static_cast<std::uint64_t>(core::store_now_seconds()));
  };
}

namespace {

std::uint64_t registry_now() {
  // A negative time would wrap to a huge unsigned one, so it is raised to 0 before the cast.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(core::store_now_seconds(), 0));
}

}  // namespace

core::PeerTies peer_ties(std::shared_ptr<swarm_task::SharedDeviceRegistry> registry) {
  if (!registry) return {};
  core::PeerTies ties;
  ties.devices_of = [registry](const std::string& account) {
    std::vector<std::string> devices;
    auto peer = p2p::PeerId::from_str(account);
    if (!peer) return devices;
    std::lock_guard lock(registry->mutex);
    for (const auto& device : registry->registry.devices_of(*peer, registry_now())) {
      devices.push_back(device.to_base58());
    }
    return devices;
  };
  ties.account_of = [registry](const std::string& id) -> std::optional<std::string> {
    auto peer = p2p::PeerId::from_str(id);
    if (!peer) return std::nullopt;
    std::lock_guard lock(registry->mutex);
    auto account = registry->registry.account_of(*peer, registry_now());
    // An account's own id ends here too, since it maps to itself.
    if (account == *peer) return std::nullopt;
    return account.to_base58();
  };
  return ties;
}

std::size_t count_distinct_members(swarm_task::SharedDeviceRegistry& registry, const std::set<p2p::PeerId>& peers,
                                   std::uint64_t unix_now) {
  // The registry keeps an entry live until 600 s past its certificate's expiry.
  std::set<p2p::PeerId> members;
  std::lock_guard lock(registry.mutex);
  // For peers d1, d2, A and X, where d1 and d2 are devices of A and X is unknown, the set becomes
  // {A, X} and the count is 2.
  for (const auto& peer : peers) members.insert(registry.registry.account_of(peer, unix_now));
  return members.size();
}

}  // namespace corvetail::app::device_net
