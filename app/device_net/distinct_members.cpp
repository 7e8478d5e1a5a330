#include "app/device_net/distinct_members.hpp"

#include "core/store/store_clock.hpp"

namespace corvetail::app::device_net {

std::size_t count_distinct_members(swarm_task::SharedDeviceRegistry& registry, const std::set<p2p::PeerId>& peers,
                                   std::uint64_t unix_now) {
  // The registry keeps an entry live until 600 s past its certificate's expiry.
  std::set<p2p::PeerId> members;
  std::lock_guard lock(registry.mutex);
  for (const auto& peer : peers) members.insert(registry.registry.account_of(peer, unix_now));
  return members.size();
}

std::function<std::size_t(const std::set<p2p::PeerId>&)> distinct_members_counter(
    std::shared_ptr<swarm_task::SharedDeviceRegistry> registry) {
  return [registry = std::move(registry)](const std::set<p2p::PeerId>& peers) {
    return count_distinct_members(*registry, peers, static_cast<std::uint64_t>(core::store_now_seconds()));
  };
}

}  // namespace corvetail::app::device_net
