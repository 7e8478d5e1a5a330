#include "app/group_tasks/group_member_count.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "app/program/log_text.hpp"
#include "app/state/state.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app {
namespace {

std::set<p2p::PeerId> peers_of(const std::set<Bytes>& ids) {
  std::set<p2p::PeerId> peers;
  for (const auto& id : ids) {
    if (auto peer = p2p::PeerId::from_bytes(id)) peers.insert(std::move(*peer));
  }
  return peers;
}

// The peers of ids recorded in base58; none when one is no peer id, as the store cannot tell who it
// is.
std::optional<std::set<p2p::PeerId>> peers_named(const std::vector<std::string>& ids) {
  std::set<p2p::PeerId> peers;
  for (const auto& id : ids) {
    auto peer = p2p::PeerId::from_str(id);
    if (!peer) return std::nullopt;
    peers.insert(std::move(*peer));
  }
  return peers;
}

// The people peers stand for, as they are recorded: a device (a reader proves the key for the
// device it asks from) stands for the person its certificate names, any other peer for itself.
std::set<std::string> people_of_peers(const MemberCountSources& sources, const std::set<p2p::PeerId>& peers) {
  const auto people = sources.find_people(peers);
  std::set<std::string> found;
  for (const auto* set : {&people.proven, &people.unproven}) {
    for (const auto& person : *set) found.insert(person.to_base58());
  }
  return found;
}

struct Recorded {
  // The members the proof counts after this recording, this account among them; none when the
  // store could not say.
  std::optional<std::uint64_t> count;
  bool changed = false;  // whom it counts changed: someone new, back after a leave, tied or untied
};

std::vector<std::string> base58_of(const std::set<p2p::PeerId>& peers) {
  std::vector<std::string> ids;
  for (const auto& peer : peers) ids.push_back(peer.to_base58());
  return ids;
}

// The members the group's proof counts as recorded now, this account among them; none when the
// store cannot say. No other figure stands in: the peers one lookup found are a few of the
// members, and a count made of them would let "Borrar" pass its bound in a large group.
std::optional<std::uint64_t> counted_now(const MemberCountSources& sources, const std::string& group_id) {
  auto counted = core::counted_group_members(sources.store, group_id);
  if (!counted) {
    spdlog::warn("[MEMBERS] no se pudieron leer los miembros contados de {}: {}", short_id(group_id),
                 counted.error().message);
    return std::nullopt;
  }
  std::set<std::string> people(counted->begin(), counted->end());
  if (sources.own) people.insert(sources.own->to_base58());
  return people.size();
}

// Whether `account` left the group by a signed leave this node still keeps (for a month, where its
// row of a leaver goes after two days) and showed no sign of its own since: a row it or one of its
// devices wrote after the leave, a join or a proof past the clock skew, the one checked just now
// (`proved_now`, this node's clock; 0: none) among them. Such a person stays out whatever shows
// it: a program on the topic without the key is no sign of anyone's. False when the store cannot
// say, as before leaves were kept.
bool kept_out(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& person,
              std::int64_t proved_now) {
  const auto account = person.to_base58();
  auto left_at = core::kept_leave_time(sources.store, group_id, account);
  if (!left_at || !*left_at) return false;
  if (proved_now > **left_at + core::kLeaveClockSkew) return false;
  const core::DeleteGroupSignal leave{group_id, person.to_bytes(), **left_at, {}};
  return !core::leave_outlived(sources.store, leave, sources.ties.devices(account));
}

// Records `found`, each as the person it stands for, with the group's members when `proven` (the
// people the group's proof counts, as the store has them, base58) holds that person and it is not
// kept out by its leave (`kept_out`), and keeps the others apart. Devices recorded before their
// certificate named their account give way.
// A person is tied only by what the group's own data prove of it (a row opened with the key, the
// creator the group's record proves, a proof of the key): a certificate names the account behind
// a device, but anybody can sign one for an account of their own making, and a made-up account
// counted for ever would count for ever. A proof is made for a device, and ties the person behind
// it; whoever holds the key can make proofs for made-up ones too, and the group keeps only a few
// hundred (core/store/group_key_proofs.hpp), which is all those can add.
Recorded record_found(const MemberCountSources& sources, const std::string& group_id, const std::set<p2p::PeerId>& found,
                      const std::set<std::string>& proven, p2p::Instant now, std::int64_t proved_now = 0) {
  const auto before = counted_now(sources, group_id);
  std::vector<core::MemberSighting> sightings;
  std::vector<std::string> devices;
  for (const auto& peer : found) {
    if (peer == sources.own_device) continue;
    const auto people = sources.find_people({peer});
    for (const auto& device : people.proven_devices) devices.push_back(device.to_base58());
    bool counts = false, apart = false;
    for (const auto* set : {&people.proven, &people.unproven}) {
      for (const auto& person : *set) {
        if (person == sources.own) continue;
        const auto account = person.to_base58();
        const bool member = proven.contains(account) && !kept_out(sources, group_id, person, proved_now);
        (member ? counts : apart) = true;
        if (member) sightings.push_back({account, true});
      }
    }
    if (!sources.unproven) continue;
    if (counts) sources.unproven->forget(group_id, peer);
    if (apart && !counts) sources.unproven->note(group_id, peer, now);
  }
  // A device recorded before its certificate arrived is its account from now on.
  (void)core::forget_group_members(sources.store, group_id, devices);
  const auto seen_at = sources.unix_now();
  Recorded recorded;
  if (sources.own) {
    (void)core::record_group_members(sources.store, group_id, {{sources.own->to_base58(), true}}, seen_at);
  }
  const auto rows = core::record_group_members(sources.store, group_id, sightings, seen_at);
  recorded.count = counted_now(sources, group_id);
  recorded.changed = recorded.count != before || (rows && rows->added > 0);
  return recorded;
}

// Whom a recording weighs against their signs: those found, or everyone who left (a lookup this
// node asked for, whatever road a sign took to the store).
enum class Leavers : bool { Found, Everyone };

// Sorts the peers found into people, weighs those who left against their signs, settles the
// group's ties by its proof and records whom it counts (`record_found`).
Recorded record_members(const MemberCountSources& sources, const std::string& group_id, std::set<p2p::PeerId> found,
                        Leavers weighed, p2p::Instant now) {
  if (sources.own_device) found.erase(*sources.own_device);
  const auto before = counted_now(sources, group_id);
  // Whoever left and showed itself since by a sign of its own counts in this count.
  if (weighed == Leavers::Everyone) {
    (void)core::count_every_leaver_back(sources.store, group_id, sources.ties);
  } else {
    (void)core::count_leavers_back(sources.store, group_id, sources.ties, base58_of(found));
  }
  const auto holders = core::group_key_holders(sources.store, group_id);
  auto proven = people_of_peers(sources, holders ? peers_of(*holders) : std::set<p2p::PeerId>{});
  if (sources.own) proven.insert(sources.own->to_base58());
  // An unreadable proof leaves the ties as they were rather than untying everyone.
  if (holders) (void)core::settle_group_member_ties(sources.store, group_id, proven);
  auto recorded = record_found(sources, group_id, found, proven, now);
  recorded.changed = recorded.changed || recorded.count != before;
  return recorded;
}

// Keeps `count` for the interface and in the group's row. The figure the row held is no floor:
// the people counted are recorded and outlive a restart, so a lookup that reached nobody still
// counts them all, while the row's figure may be one an earlier version took from any member's
// card. A count the store could not give keeps nothing: the figures kept stay the last ones.
std::optional<std::uint64_t> keep_count(const MemberCountSources& sources, const std::string& group_id,
                                        std::optional<std::uint64_t> count, p2p::Instant now) {
  if (!count) return std::nullopt;
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
  (void)core::set_group_member_count(sources.store, group_id, static_cast<std::uint32_t>(std::min(*count, kLargest)));
  sources.cache.store(group_id, *count, now);
  return count;
}

// A group this node holds, not a private chat (whose count is always its two people); false
// when the store cannot tell.
bool counted_group(core::SqliteStore& store, const std::string& group_id) {
  auto group = core::get_group(store, group_id);
  if (!group || !*group) return false;
  auto direct = core::is_direct_chat(store, group_id);
  return direct && !*direct;
}

// Keeps the count of the members recorded after a leave, or after someone who left showed
// itself again: each is certain, so its count stands.
void keep_recorded_count(const MemberCountSources& sources, const std::string& group_id, p2p::Instant now) {
  (void)keep_count(sources, group_id, counted_now(sources, group_id), now);
}

// Of `people` (base58), those this node holds in the group: with a row here (a member or one who
// left) or shown a member by the group's own proof. Nobody counts anyone else here, so their
// leave adds no row.
std::vector<std::string> held_here(const MemberCountSources& sources, const std::string& group_id,
                                   std::vector<std::string> people) {
  core::SignalMembers proven(sources.store, group_id, {});
  const auto held = [&](const std::string& person) {
    auto traces = core::person_traces(sources.store, group_id, {person});
    if (!traces) return false;
    if (traces->recorded) return true;
    auto peer = p2p::PeerId::from_str(person);
    return peer && proven.counts(peer->to_bytes());
  };
  std::erase_if(people, [&](const std::string& person) { return !held(person); });
  return people;
}

// The person the peer stands for, and the peer itself, recorded as its own person before its
// certificate came; never this node's own account.
std::vector<std::string> people_of_peer(const MemberCountSources& sources, const p2p::PeerId& peer) {
  const auto people = sources.find_people({peer});
  std::vector<std::string> found;
  for (const auto* set : {&people.proven, &people.unproven, &people.proven_devices}) {
    for (const auto& person : *set) {
      if (person != sources.own) found.push_back(person.to_base58());
    }
  }
  return found;
}

// Someone counts now: a count kept takes it in; with none kept, the next question looks the group
// up whole, as after a subscription.
void keep_who_counts_now(const MemberCountSources& sources, const std::string& group_id, p2p::Instant now) {
  if (sources.cache.fresh(group_id, now)) keep_recorded_count(sources, group_id, now);
}

}  // namespace

MemberCountSources member_count_sources(const AppState& state, core::SqliteStore& store) {
  const auto own = state.account->running();
  return {*state.member_count_cache,
          store,
          device_net::people_finder(state.device_registry),
          own ? std::optional(own->peer_id) : std::nullopt,
          own ? own->device_peer_id : std::nullopt,
          core::store_now_seconds,
          device_net::peer_ties(state.device_registry),
          state.unproven_sightings.get()};
}

std::optional<std::uint64_t> take_member_count(const MemberCountSources& sources, const std::string& group_id,
                                               std::set<p2p::PeerId> found, p2p::Instant now) {
  return keep_count(sources, group_id, record_members(sources, group_id, std::move(found), Leavers::Everyone, now).count,
                    now);
}

bool take_subscribed_member(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& peer,
                            p2p::Instant now) {
  if (!counted_group(sources.store, group_id)) return false;
  const auto recorded = record_members(sources, group_id, {peer}, Leavers::Found, now);
  if (!recorded.changed) return false;
  if (sources.cache.fresh(group_id, now)) (void)keep_count(sources, group_id, recorded.count, now);
  return true;
}

bool take_member_leave(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& peer,
                       p2p::Instant now) {
  if (!counted_group(sources.store, group_id)) return false;
  if (sources.own_device && peer == *sources.own_device) return false;
  if (sources.unproven) sources.unproven->forget(group_id, peer);
  const auto gone = held_here(sources, group_id, people_of_peer(sources, peer));
  if (gone.empty()) return false;
  if (!core::record_group_members_left(sources.store, group_id, gone, sources.unix_now())) return false;
  keep_recorded_count(sources, group_id, now);
  return true;
}

bool take_signed_leaves(const MemberCountSources& sources, const std::string& group_id,
                        const std::vector<core::DeleteGroupSignal>& leaves, p2p::Instant now) {
  if (!counted_group(sources.store, group_id)) return false;
  auto before = core::group_members(sources.store, group_id);
  if (!before) return false;
  std::optional<std::vector<std::string>> members;
  for (const auto& leave : leaves) {
    auto leaver = p2p::PeerId::from_bytes(leave.creator_peer_id);
    if (!leaver || (sources.own && *leaver == *sources.own)) continue;
    auto after = core::record_group_members_left(sources.store, group_id, {leaver->to_base58()}, leave.timestamp);
    if (!after) return false;
    // Seen joining since, the person is a member again, and its leave goes no further from here.
    if (std::ranges::binary_search(*after, leaver->to_base58())) {
      (void)core::forget_member_leaves(sources.store, group_id, {leaver->to_base58()}, leave.timestamp + 1);
    }
    members = std::move(*after);
  }
  if (!members || *members == *before) return false;
  keep_recorded_count(sources, group_id, now);
  return true;
}

bool take_member_row(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& writer,
                     p2p::Instant now) {
  if (!counted_group(sources.store, group_id)) return false;
  const std::string signer = writer.to_base58();
  auto back = core::count_leavers_back(sources.store, group_id, sources.ties, std::span(&signer, 1));
  bool counts = back && !back->empty();
  // Kept apart a moment ago for want of proof: a row that proves it a member counts it now.
  if (sources.unproven && sources.unproven->holds(group_id, writer, now) &&
      core::proves_group_member(sources.store, group_id, writer.to_bytes()).value_or(false)) {
    auto proven = people_of_peers(sources, {writer});
    if (sources.own) proven.insert(sources.own->to_base58());
    counts = record_found(sources, group_id, {writer}, proven, now).changed || counts;
  }
  if (!counts) return false;
  keep_who_counts_now(sources, group_id, now);
  return true;
}

bool take_member_proof(const MemberCountSources& sources, const std::string& group_id, const p2p::PeerId& prover,
                       p2p::Instant now) {
  if (!counted_group(sources.store, group_id)) return false;
  const core::KeyProof proof{prover.to_base58(), sources.unix_now()};
  auto back = core::count_leavers_back(sources.store, group_id, sources.ties, {}, std::span(&proof, 1));
  // The proof shows the person it stands for there now: it needs no other to count.
  std::set<std::string> proven = people_of_peers(sources, {prover});
  if (sources.own) proven.insert(sources.own->to_base58());
  const bool counts =
      record_found(sources, group_id, {prover}, proven, now, proof.proved_at).changed || (back && !back->empty());
  if (!counts) return false;
  keep_who_counts_now(sources, group_id, now);
  return true;
}

bool left_alone(const MemberCountSources& sources, const std::string& group_id) {
  if (!counted_group(sources.store, group_id)) return false;
  auto leaves = core::kept_leave_times(sources.store, group_id);
  // Without a leave held nobody is known gone: the common case reads no more.
  if (!leaves || leaves->empty()) return false;
  auto records = core::group_member_records(sources.store, group_id, core::kGroupMembersKept);
  auto members = core::group_members(sources.store, group_id);
  auto holders = core::group_key_holders(sources.store, group_id);
  auto creator = core::get_proven_group_creator(sources.store, group_id);
  if (!records || !members || !holders || !creator) return false;
  if (*creator && !(*creator)->empty()) holders->insert(std::move(**creator));
  std::vector<std::string> recorded;
  for (const auto& record : *records) recorded.push_back(record.account);
  // A device recorded as itself (before its certificate came, or beside its account when it said
  // it left) is its person once the certificate is here, a member or one who left.
  const auto recorded_peers = peers_named(recorded);
  const auto member_peers = peers_named(*members);
  if (!recorded_peers || !member_peers) return false;
  auto peers = peers_of(*holders);
  peers.insert(recorded_peers->begin(), recorded_peers->end());
  auto known = people_of_peers(sources, peers);
  if (sources.own) known.erase(sources.own->to_base58());
  if (sources.own_device) known.erase(sources.own_device->to_base58());
  const auto present = people_of_peers(sources, *member_peers);
  return !known.empty() && std::ranges::all_of(known, [&](const std::string& person) {
    return leaves->contains(person) && !present.contains(person);
  });
}

}  // namespace corvetail::app
