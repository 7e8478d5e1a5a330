#pragma once
// A group's member count, taken from a member lookup: the people among the peers found (the
// devices of one account count once) with this node's own account among them, since it is a
// member of every group it holds whether or not its announcement has gone out yet. Each count
// is kept two minutes for the interface and in the group's row, where it outlives a restart.
// A lookup that found no one but this account was lost, asked before anyone announced, or
// reached nobody: it never lowers the count last kept, so a node just started does not show
// the group as empty, nor its creator as alone.
//
//   auto count = take_member_count({*state.member_count_cache, *store, count_members, own}, id, found, now);
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/state/member_count_cache.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

/// How many people a set of peers is.
using CountRecentMembers = std::function<std::size_t(const std::set<p2p::PeerId>&)>;

struct MemberCountSources {
  MemberCountCache& cache;
  core::SqliteStore& store;
  CountRecentMembers count_members;
  /// This node's account; none before start-up has loaded it.
  std::optional<p2p::PeerId> own;
};

/// Counts, keeps and gives the count of `group_id` from the peers its lookup found. Blocking
/// (writes the group's row); a row that cannot be read or written is only not kept.
std::uint64_t take_member_count(const MemberCountSources& sources, const std::string& group_id,
                                std::set<p2p::PeerId> found, p2p::Instant now);

}  // namespace corvetail::app
