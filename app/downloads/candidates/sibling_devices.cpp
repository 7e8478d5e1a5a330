/*
 * Widens a peer list with the devices a shared registry ties to those peers, and provides the
 * clock reading such lookups take.
 */
#include "app/downloads/candidates/sibling_devices.hpp"

#include <algorithm>
#include <chrono>

namespace corvetail::app::downloads {
namespace {

constexpr std::size_t kDevicesAddedMax = 4;

bool listed(const std::vector<p2p::PeerId>& peers, const p2p::PeerId& peer) {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

}  // namespace

std::vector<p2p::PeerId> sibling_devices_except(swarm_task::SharedDeviceRegistry* registry,
                                                std::vector<p2p::PeerId> peers, const p2p::PeerId& except,
                                                std::optional<std::uint64_t> now) {
  if (!registry) return peers;
  std::vector<p2p::PeerId> result = peers;
  // The cap is for the whole list, not per peer: three peers give at most seven, and a first peer
  // with four new devices leaves no room for the others'.
  const std::size_t limit = peers.size() + kDevicesAddedMax;
  std::lock_guard lock(registry->mutex);
  // Walks the input, not `result`, so appending cannot invalidate the loop and an added device is
  // not widened in turn.
  for (const auto& identity : peers) {
    for (const auto& device : registry->registry.devices_of(identity, now.value_or(0))) {
      if (result.size() >= limit) return result;
      if (device == except || listed(result, device)) continue;
      result.push_back(device);
    }
  }
  return result;
}

std::optional<std::uint64_t> unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives nothing, as the cast would turn a negative count into a
  // huge number.
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace corvetail::app::downloads
