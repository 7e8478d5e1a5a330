/*
 * Builds a predicate that says whether a person belongs to a group, trying the cheapest answers
 * first: this account, its own devices, direct membership, and last the accounts and devices
 * linked through the registry.
 */
#include "app/swarm_task/signals/signal_members_book.hpp"

#include <algorithm>
#include <mutex>

#include "app/state/network/device_certificate_check.hpp"

namespace corvetail::app::swarm_task {
namespace {

struct Devices {
  p2p::PeerId account;
  std::vector<p2p::PeerId> devices;
};

// The registry's word, copied out under its lock alone.
Devices devices_around(const std::shared_ptr<SharedDeviceRegistry>& registry, const p2p::PeerId& person,
                       std::int64_t unix_now) {
  // Without a registry the person stands as their own account with no devices, so the linked
  // checks find nothing.
  if (!registry) return {person, {}};
  // A negative time would turn into a huge one when made unsigned, so it is clamped to zero.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now, 0));
  std::lock_guard lock(registry->mutex);
  return {registry->registry.account_of(person, now), registry->registry.devices_of(person, now)};
}

}  // namespace

core::MemberBook node_member_book(const SwarmTaskContext& context) {
  // Captures what it needs by value instead of the context, so the book can be carried into a
  // spawned task.
  return [people = context.group_people, registry = context.device_registry, own = context.own_peer_id,
          is_device = context.is_sibling_device, unix_now = context.now_seconds](std::string_view group_id,
                                                                                 ByteView person) {
    if (std::ranges::equal(person, own)) return true;
    auto peer = p2p::PeerId::from_bytes(person);
    if (!peer) return false;
    if (is_device(*peer)) return true;
    if (!people) return false;
    const std::string group(group_id);
    const auto now = people->now();
    if (people->is_member(group, *peer, now)) return true;
    const auto around = devices_around(registry, *peer, unix_now());
    // When the account is the person, membership was already asked above.
    if (around.account != *peer && people->is_member(group, around.account, now)) return true;
    return std::ranges::any_of(around.devices, [&](const p2p::PeerId& device) {
      return people->is_member(group, device, now);
    });
  };
}

}  // namespace corvetail::app::swarm_task
