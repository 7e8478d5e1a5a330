#include "app/group_tasks/group_member_count.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app {
namespace {

std::uint64_t kept_count(core::SqliteStore& store, const std::string& group_id) {
  auto group = core::get_group(store, group_id);
  return group && *group ? (*group)->member_count : 0;
}

}  // namespace

std::uint64_t take_member_count(const MemberCountSources& sources, const std::string& group_id,
                                std::set<p2p::PeerId> found, p2p::Instant now) {
  if (sources.own_device) found.erase(*sources.own_device);
  auto people = sources.find_people(found);
  if (sources.own) {
    people.unproven.erase(*sources.own);
    people.proven.insert(*sources.own);
  }
  std::vector<std::string> seen, devices;
  for (const auto& account : people.proven) seen.push_back(account.to_base58());
  for (const auto& peer : people.unproven) seen.push_back(peer.to_base58());
  for (const auto& device : people.proven_devices) devices.push_back(device.to_base58());
  // A device recorded before its certificate arrived is its account from now on.
  (void)core::forget_group_members(sources.store, group_id, devices);
  (void)core::note_group_members(sources.store, group_id, seen);
  std::set<std::string> members(seen.begin(), seen.end());
  if (auto recorded = core::group_members(sources.store, group_id)) members.insert(recorded->begin(), recorded->end());

  std::uint64_t count = members.size();
  // Anyone besides this node's own account tells the lookups reached someone.
  const bool someone_else = count > (sources.own ? 1u : 0u);
  if (someone_else) {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
    (void)core::set_group_member_count(sources.store, group_id, static_cast<std::uint32_t>(std::min(count, kLargest)));
  } else {
    count = std::max(count, kept_count(sources.store, group_id));
  }
  sources.cache.store(group_id, count, now);
  return count;
}

bool take_subscribed_member(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& peer,
                            p2p::Instant now) {
  auto group = core::get_group(sources.store, group_id);
  if (!group || !*group) return false;
  auto direct = core::is_direct_chat(sources.store, group_id);
  if (!direct || *direct) return false;
  const auto before = sources.cache.fresh(group_id, now).value_or((*group)->member_count);
  return take_member_count(sources, group_id, {peer}, now) != before;
}

}  // namespace corvetail::app
