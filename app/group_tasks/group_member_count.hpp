#pragma once
// A group's member count: the people the group's own proof shows to have joined it, not the
// people online. The proof is what this node holds: whoever signed a row it opened with the
// group's key (in a group that never had a key, a row in the clear), the creator the group's
// record proves, the peers that proved they hold the key (a reader does with each request, its
// answers and held answers: a few hundred of those, and proofs of the key the group held before
// its key changed, for a month; core/store/group_key_proofs.hpp), and the account a proven
// device's certificate names. Every lookup (the group topic's peers, the peers heard on that
// topic, the hash table's members among the peers connected now; see `find_group_members`), every
// subscription, and every proof checked or row stored shows who is there: such a person is
// recorded with the group's members, which outlive a restart, as its account (or as itself while
// no certificate names one; once one does, the device's row gives way to the account's). A peer
// the proof does not count (anybody who knows the group's id can subscribe to its topic under ids
// it makes up, or have the hash table name them) is kept apart for a few minutes
// (app/state/members/unproven_sightings.hpp) and counts for nothing: it makes no row, undoes no
// leave, and counts from the moment its proof or its rows reach this node (`take_member_proof`,
// `take_member_row`), within those minutes by the sighting kept, later at the next lookup. This
// node's own account is always among them (a member of every group it holds, announced or not).
// A member offline stays counted, and people seen by different lookups add up; one who says it
// left stops counting at once (`take_member_leave`), and one who was away hears of it later from
// those who heard it (`take_signed_leaves`); once everyone else left so, the user is alone in the
// group (`left_alone`). One who left counts again only once a sign of its own later than its
// leave reaches this node (a row it wrote, a proof of the key: `take_member_row`,
// `take_member_proof`, and a lookup that finds it looks again); its program back on the topic, or
// the hash table still naming it, brings nobody back. Each count is kept two minutes for the
// interface and in the group's row. The figure the row held before is no floor, nor is any
// figure a card carries: a member who left still holds the key and can seal any figure in a card,
// and an earlier version kept the largest it heard. A node just started counts the people it
// recorded, so it shows the group as it left it.
//
//   auto count = take_member_count(member_count_sources(state, *store), id, found, now);
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/device_net/distinct_members.hpp"
#include "app/state/members/member_count_cache.hpp"
#include "app/state/members/unproven_sightings.hpp"
#include "core/messaging/member_leave_standing.hpp"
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
  /// Which peers are known to stand for which account, whose signs are its own; empty: nobody
  /// is tied.
  core::PeerTies ties{};
  /// Where the peers the proof does not count yet are kept apart; none: they are not kept, and
  /// count from the first lookup that finds them once their proof is here.
  UnprovenSightings* unproven = nullptr;
};

/// The sources as the running program has them: its member counts, device registry and account.
MemberCountSources member_count_sources(const AppState& state, core::SqliteStore& store);

/// Counts, records and keeps the count of `group_id` from the peers a lookup found, weighing
/// everyone who left against the signs stored here, whatever road they took. None when the store
/// cannot give the members counted: no figure stands in for them (the peers found are no count),
/// and the figures kept stay as they were. Blocking (reads and writes the store); what cannot be
/// written is only not kept.
std::optional<std::uint64_t> take_member_count(const MemberCountSources& sources, const std::string& group_id,
                                               std::set<p2p::PeerId> found, p2p::Instant now);

/// A peer announced a subscription to the topic of `group_id`: one the group's proof counts is
/// recorded at once rather than at the next lookup, any other is kept apart. A count kept from a
/// lookup takes it in; with none kept, nothing is kept either, so the next question looks the
/// group up whole (a node that has just joined has recorded almost nobody yet, and a count of its
/// records alone would stand for minutes). A subscription never brings back one who left. Nothing
/// for a group this node does not hold or a private chat. True when a new member was recorded
/// (the interface is to be told). Blocking.
bool take_subscribed_member(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& peer,
                            p2p::Instant now);

/// A peer said on the topic of `group_id` that it left the group: the person it stands for (the
/// account its certificate names, or itself) counts no more, here and in the count kept, until a
/// later sign of its own shows it back (a lookup that still finds it, as the hash table does for
/// two days, or its subscription, does not bring it back); one kept apart is forgotten. Nothing
/// for a group this node does not hold, a private chat, this node's own account, or a person it
/// holds nothing of there (no row, no proof: its leave would only add a row). True when a leave
/// was recorded (the interface is to be told). Blocking.
bool take_member_leave(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& peer,
                       p2p::Instant now);

/// A row by `writer` was stored in `group_id` (from the topic or a page). The person it stands
/// for, when recorded as left, counts again at once if it has a sign of its own here later than
/// its leave, through its account or one of its devices (a row, a proof of the key:
/// core/messaging/member_leave_standing.hpp); kept apart a moment ago, it counts from now on once
/// the row proves it a member. Here and in the count kept. Nothing for a group this node does not
/// hold or a private chat. True when someone counts now (the interface is to be told). Blocking.
bool take_member_row(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& writer,
                     p2p::Instant now);

/// `prover`'s proof of the key of `group_id` checked just now: a sign made now, by this node's
/// clock, of the person it stands for, who counts from now on, back after a leave as
/// `take_member_row` weighs it.
bool take_member_proof(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& prover,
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
