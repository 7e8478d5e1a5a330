#pragma once
// A group's member count: the people known to have joined it, not the people online. Every
// lookup (the group topic's peers, the peers heard on that topic, the hash table's members
// among the peers connected now; see `find_group_members`) and every subscription adds the
// people it finds to the group's recorded members, which outlive a restart: the account of each
// device whose certificate the registry holds, and any other peer as itself (an account's own
// key, or a device whose certificate has not come yet: once one names its account, the
// device's row gives way to the account's). The lookups hand over only peers that showed
// themselves to this node, never ids another peer merely named. A member the group's own rows
// prove (it signed a row this node opened with the group's key, or it is the creator the
// group's record names, or one of its devices proved it holds the key, as a reader does with
// each request: the latest few hundred of those) stays recorded; any other, a certified account
// among them, ages out a day after it was last seen (core/store/group_members.hpp). This node's own
// account is always among them (a member of every group it holds, announced or not). A member
// offline stays counted, and people seen by different lookups add up; one who says it left
// stops counting at once (`take_member_leave`), and one who was away hears of it later from
// those who heard it (`take_signed_leaves`); once everyone else left so, the user is alone in the
// group (`left_alone`). Each count is kept two minutes for the
// interface and in the group's row. While nobody but this account was ever
// recorded (a store of an earlier version, or a lookup that reached nobody), the count kept in
// the row stands as the floor, so a node just started does not show the group as empty, nor
// its creator as alone.
//
//   auto count = take_member_count({*state.member_count_cache, *store, find_people, own, device}, id, found, now);
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/device_net/distinct_members.hpp"
#include "app/state/member_count_cache.hpp"
#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class AppState;

/// The people among a set of peers, proven accounts apart.
using FindPeople = std::function<device_net::PeopleAmong(const std::set<p2p::PeerId>&)>;

struct MemberCountSources {
  MemberCountCache& cache;
  core::SqliteStore& store;
  FindPeople find_people;
  /// This node's account; none before start-up has loaded it.
  std::optional<p2p::PeerId> own;
  /// This node's own device on the network, which stands for the account above.
  std::optional<p2p::PeerId> own_device;
  /// The wall clock's Unix seconds: when a member was last seen.
  std::function<std::int64_t()> unix_now = core::store_now_seconds;
};

/// The sources as the running program has them: its member counts, device registry and account.
MemberCountSources member_count_sources(const AppState& state, core::SqliteStore& store);

/// Counts, records and keeps the count of `group_id` from the peers a lookup found. Blocking
/// (reads and writes the store); what cannot be read or written is only not kept.
std::uint64_t take_member_count(const MemberCountSources& sources, const std::string& group_id,
                                std::set<p2p::PeerId> found, p2p::Instant now);

/// A peer announced a subscription to the topic of `group_id`: it has joined, and is recorded at
/// once rather than at the next lookup. A count kept from a lookup takes it in; with none kept,
/// nothing is kept either, so the next question looks the group up whole (a node that has just
/// joined has recorded almost nobody yet, and a count of its records alone would stand for
/// minutes). Nothing for a group this node does not hold or a private chat. True when a new
/// member was recorded (the interface is to be told). Blocking.
bool take_subscribed_member(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& peer,
                            p2p::Instant now);

/// A peer said on the topic of `group_id` that it left the group: the person it stands for (the
/// account its certificate names, or itself) counts no more, here and in the count kept, until
/// it is heard joining again (a lookup that still finds it, as the hash table does for two days,
/// does not bring it back). Nothing for a group this node does not hold, a private chat, this
/// node's own account, or a person it holds nothing of there (no row, no proof: its leave would
/// only add a row). True when a leave was recorded (the interface is to be told). Blocking.
bool take_member_leave(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& peer,
                       p2p::Instant now);

/// Leaves a history page passed on from whoever heard them, each signed by its leaver's account
/// and checked (core/history/page_people.hpp): each person counts no more from the time it left,
/// unless heard joining since (whose leave then goes no further from here), here and in the count
/// kept. Nothing for a group this node does not hold, a private chat, or this node's own account.
/// True when someone stopped counting (the interface is to be told). Blocking.
bool take_signed_leaves(const MemberCountSources& sources, const std::string& group_id,
                        const std::vector<core::DeleteGroupSignal>& leaves, p2p::Instant now);

/// Whether the user is the only one left in the group, as this node knows it: a count of one is
/// also what a group reads before anyone else in it was met (one just joined by invitation whose
/// members have not shown themselves, one just created whose invitees have not joined), and then
/// a send goes as soon as someone subscribes. Known in the group is everyone recorded as a member
/// (those who left among them), whoever its rows prove a member, and the creator its record names,
/// each as the person its certificate names. True only when there was someone besides this
/// account, and each of them left by a signed leave this node holds (core/store/member_leaves.hpp)
/// and was not heard joining since. A deletion by the creator needs nothing of its own: its
/// creator leaves first, and one this node accepts takes the group away. False for a group this
/// node does not hold, a private chat, or what the store cannot tell. Blocking.
bool left_alone(const MemberCountSources& sources, const std::string& group_id);

}  // namespace corvetail::app
