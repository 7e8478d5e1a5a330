#pragma once
// The peers that hold a group's history, as sources to catch up from. Any node that holds a group
// answers its history pages to any peer, in the form the group travels, so the peers worth
// asking are every connected one known to hold it, whatever group it has open now: the
// account's own devices, the members the group's own rows prove (and the Nerve nodes, archives
// of every group they are asked about), the others seen in it (the hash table named them, or
// they subscribed to its topic once), and whoever is on its topic now or was heard on it. They
// come in that order of standing: a peer that merely holds a copy, which anybody who knows the
// group's id can, comes after those a stranger cannot pass for. Peers known for nothing come
// last, and only where every source is wanted.
//
// Four moments ask members for what the node missed: opening a group whose history the node
// holds (every holder connected, from the second its history ends on: core::history_end_before,
// which leaves out the node's own sends not out yet), a member joining the open group's topic,
// and a holder coming back to the open group (member_return_asks.hpp); these two ask that
// member, from the older of that second and the recheck watermark; and a member entering the
// node's gossip mesh on the open group's topic, asked for the minutes around its entry
// (mesh_entry_asks.hpp). A member met again is asked
// for every group the two share, open or not (withdrawal_asks.hpp). The
// pages go to the history saver, whose count comparison goes on from there when the answer shows
// the member holds more than this node, holes included.
//
// Those two are a peer's doing: anyone who knows a group's id subscribes to its topic, and
// connects under peer ids made up at will. So only a member of the group or an own device is
// asked, as the book in memory says, and where it is asked from is read on the blocking pool,
// the request coming back to the network task as a command: the network task never reads the
// store for them.
//
//   auto holders = holders_by_standing(facts, connected);
//   if (member_or_own_device(context, group_id, peer)) ask_member_history(context, group_id, peer, "…");
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/swarm_task/members/group_people.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

enum class HolderStanding : std::uint8_t { Device = 0, Member = 1, Archive = 2, Seen = 3, OnTopic = 4, Unknown = 5 };

/// "dispositivo", "miembro", "archivo", "visto", "en el tema", "desconocido".
std::string_view holder_standing_label(HolderStanding standing);

/// What the node knows of the peers for one group, each answered without waiting.
struct HolderFacts {
  std::function<bool(const p2p::PeerId&)> is_device = [](const p2p::PeerId&) { return false; };
  std::function<bool(const p2p::PeerId&)> is_archive = [](const p2p::PeerId&) { return false; };
  /// The account a device proved (the device itself when it proved none).
  std::function<p2p::PeerId(const p2p::PeerId&)> account_of = [](const p2p::PeerId& peer) { return peer; };
  GroupPeople people;
  /// On the group's topic now, or heard subscribing to it in this run.
  std::set<p2p::PeerId> on_topic;
};

HolderStanding holder_standing(const HolderFacts& facts, const p2p::PeerId& peer);

/// The registry's word on whose device a peer is at `unix_now`; without a registry, itself.
std::function<p2p::PeerId(const p2p::PeerId&)> account_of_device(std::shared_ptr<SharedDeviceRegistry> registry,
                                                                 std::function<std::int64_t()> unix_now);

/// Whether a peer, or the account whose device it is, is a member of a group by the book at `now`.
using GroupMemberTest = std::function<bool(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now)>;
GroupMemberTest member_or_its_account(std::shared_ptr<GroupPeopleBook> people,
                                      std::function<p2p::PeerId(const p2p::PeerId&)> account_of);

/// Whether a peer is the person a private chat was made with, as the book names that person, or
/// a device whose certificate names that person, at `now`. The chat's key alone makes nobody the
/// partner: a second identity may hold it, leaked or shared.
GroupMemberTest partner_or_its_device(std::shared_ptr<GroupPeopleBook> people,
                                      std::function<p2p::PeerId(const p2p::PeerId&)> account_of);

struct Holder {
  p2p::PeerId peer;
  HolderStanding standing = HolderStanding::Unknown;
  bool operator==(const Holder&) const = default;
};

/// The peers by standing, best first, in their given order within one standing.
std::vector<Holder> holders_by_standing(const HolderFacts& facts, const std::vector<p2p::PeerId>& peers);

/// The peers of `holders` whose standing is `worst` or better, in order.
std::vector<p2p::PeerId> holders_up_to(const std::vector<Holder>& holders, HolderStanding worst);

/// "2 miembro(s), 1 en el tema": how many of each standing, best first, those present only.
std::string holder_counts_text(const std::vector<Holder>& holders);

/// Where the member is asked from: the older of the second the history ends on and the recheck
/// watermark, that second itself included, so a row of the same second as the newest one held
/// is not passed over; 0 asks for everything.
std::int64_t arriving_member_after(std::optional<std::int64_t> newest, std::optional<std::int64_t> watermark);

/// Whether the peer is one of the account's other devices, or a member of the group (or the
/// account its device proved is), by the book in memory; reads no store.
bool member_or_own_device(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& peer);

/// Offers one history request of the group to the member, its page for the saver, from
/// `arriving_member_after` of where the store's history ends and the recheck watermark. The
/// store is read on the blocking pool (`context.spawn`), which sends the request to the network
/// task's queue without waiting: a full queue drops it with a warning, the next arrival asks
/// again. `how` says in the log line what brought the member.
void ask_member_history(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& member,
                        std::string_view how);

}  // namespace corvetail::app::swarm_task
