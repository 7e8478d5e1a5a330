#include "app/group_tasks/group_member_count.hpp"

#include <algorithm>
#include <limits>

#include "core/store/groups.hpp"

namespace corvetail::app {
namespace {

std::uint64_t kept_count(core::SqliteStore& store, const std::string& group_id) {
  auto group = core::get_group(store, group_id);
  return group && *group ? (*group)->member_count : 0;
}

}  // namespace

std::uint64_t take_member_count(const MemberCountSources& sources, const std::string& group_id,
                                std::set<p2p::PeerId> found, p2p::Instant now) {
  if (sources.own) found.insert(*sources.own);
  std::uint64_t count = sources.count_members(found);
  // Only another person (not one of this account's own devices) tells the lookup reached anyone.
  const bool answered = count > (sources.own ? 1u : 0u);
  if (answered) {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
    (void)core::set_group_member_count(sources.store, group_id, static_cast<std::uint32_t>(std::min(count, kLargest)));
  } else {
    count = std::max(count, kept_count(sources.store, group_id));
  }
  sources.cache.store(group_id, count, now);
  return count;
}

}  // namespace corvetail::app
