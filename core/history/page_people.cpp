/*
 * Carries what a group's page says of its people: members, key proofs, signed leaves, a signed
 * deletion and the group's origin, all in one encoded `PagePeople`. The pack functions fill it
 * from the store and return empty bytes when there is nothing to tell, which the receiving
 * functions read as nothing brought. On arrival each receiving function decodes the same bytes for
 * itself and uses only its own part, so none depends on another having decoded first. Decoding
 * also applies the size bounds, so what those functions see is already cut down.
 */
#include "core/history/page_people.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/groups/group_meta_merge.hpp"
#include "core/messaging/group_deletion.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/messaging/member_leave_standing.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

// The numbers are the wire format: each must match its case in the reader below, and so for every
// pair here. A reader skips numbers it does not know, so a new field needs a new number, never a
// reused one.
constexpr auto member_fields = [](auto& out, const MemberRecord& m) {
  out.string(1, m.account);
  out.int64(2, m.seen_at);
  out.int64(3, m.left_at);
  out.int64(4, m.joined_at);
};

pb::Status member_field(pb::Field& f, MemberRecord& m) {
  switch (f.number()) {
    case 1: return f.string("account", m.account);
    case 2: return f.int64("seen_at", m.seen_at);
    case 3: return f.int64("left_at", m.left_at);
    case 4: return f.int64("joined_at", m.joined_at);
    default: return f.skip();
  }
}

constexpr auto prover_fields = [](auto& out, const KeyProof& p) {
  out.string(1, p.peer);
  out.int64(2, p.proved_at);
};

pb::Status prover_field(pb::Field& f, KeyProof& p) {
  switch (f.number()) {
    case 1: return f.string("peer", p.peer);
    case 2: return f.int64("proved_at", p.proved_at);
    default: return f.skip();
  }
}

constexpr auto origin_fields = [](auto& out, const GroupOrigin& o) {
  out.string(1, o.name_at_creation);
  out.bytes(2, o.creator_peer_id);
  out.int64(3, o.created_at_ns);
};

pb::Status origin_field(pb::Field& f, GroupOrigin& o) {
  switch (f.number()) {
    case 1: return f.string("name_at_creation", o.name_at_creation);
    case 2: return f.bytes("creator_peer_id", o.creator_peer_id);
    case 3: return f.int64("created_at_ns", o.created_at_ns);
    default: return f.skip();
  }
}

constexpr auto people_fields = [](auto& out, const PagePeople& p) {
  out.messages(1, p.members, member_fields);
  out.uint32(2, p.key_version);
  out.messages(3, p.provers, prover_fields);
  out.repeated_bytes(4, p.leaves);
  out.bytes(5, p.deletion);
  // Written only when present, so that a reader can tell no origin from one with empty fields.
  if (p.origin) out.message(6, *p.origin, origin_fields);
};

pb::Status people_field(pb::Field& f, PagePeople& p) {
  switch (f.number()) {
    case 1: return f.messages("members", "PageMember", p.members, member_field);
    case 2: return f.uint32("key_version", p.key_version);
    case 3: return f.messages("provers", "PageProver", p.provers, prover_field);
    // Each occurrence of the field is one leave, still encoded; it is decoded only in
    // `take_page_leaves`, so a malformed one does not spoil the list.
    case 4: return f.bytes("leaves", p.leaves.emplace_back());
    case 5: return f.bytes("deletion", p.deletion);
    case 6: {
      // A record said twice merges, as any protocol-buffer reader merges it.
      if (!p.origin) p.origin.emplace();
      return f.message("origin", "GroupOrigin", *p.origin, origin_field);
    }
    default: return f.skip();
  }
}

bool unfit_id(std::string_view id) { return id.empty() || id.size() > kPagePersonIdCap; }

}  // namespace

Bytes encode_page_people(const PagePeople& people) { return pb::encode(people, people_fields); }

// Only bytes that do not parse fail. Whatever is too long or too many is dropped and the rest of
// the list kept.
RecordResult<PagePeople> decode_page_people(ByteView input) {
  auto people = pb::decode<PagePeople>(input, "PagePeople", people_field);
  if (!people) return people;
  // Unfit ids go before the lists are cut, so they take nobody's place: with room for three, an
  // empty id followed by a, b and c still leaves all three.
  std::erase_if(people->members, [](const MemberRecord& m) { return unfit_id(m.account); });
  std::erase_if(people->provers, [](const KeyProof& p) { return unfit_id(p.peer); });
  if (people->members.size() > kPagePeopleMembers) people->members.resize(kPagePeopleMembers);
  const auto most_provers = static_cast<std::size_t>(kGroupKeyProofsKept);
  if (people->provers.size() > most_provers) people->provers.resize(most_provers);
  if (people->leaves.size() > kPageLeaves) people->leaves.resize(kPageLeaves);
  // Cleared whole, since a signal cut short would not be the one that was signed; empty reads as
  // no deletion.
  if (people->deletion.size() > kGroupDeletionBytes) people->deletion.clear();
  if (const auto& origin = people->origin; origin && (origin->creator_peer_id.size() > kPagePersonIdCap ||
                                                      origin->name_at_creation.size() > kPageOriginNameCap)) {
    people->origin.reset();
  }
  return people;
}

namespace {

// Lines that other peers' pages can trigger at will are held to a budget.
p2p::LogBudget refused_log{"[SYNC]", "refused leaves"};
// A budget of its own, so that a run of refused leaves cannot silence the lines about deletions.
p2p::LogBudget refused_deletion_log{"[DELETE]", "refused group deletions"};

std::vector<Bytes> kept_leaves(SqliteStore& store, std::string_view group_id) {
  // A node that holds the group is one of its members: a leave of its own, kept from before it
  // came back, is not passed on; nor is one whose leaver has shown itself here since.
  const auto group = get_group(store, group_id);
  // Empty when the group is not held here or the id cannot be read; the own-leave test below is
  // then skipped.
  const Bytes own = group && *group ? store.own_peer_id().value_or(Bytes{}) : Bytes{};
  std::vector<Bytes> leaves;
  if (auto kept = list_member_leaves(store, group_id)) {
    // The counted members' come first: past the page's bound, only those of people seen go.
    for (const auto& leave : *kept) {
      // Counts the leaves taken, not the ones looked at, so those skipped below use up none of the
      // page's room.
      if (leaves.size() == kPageLeaves) break;
      if (!own.empty() && leave.creator_peer_id == own) continue;
      if (!leave_outlived(store, leave)) leaves.push_back(encode_delete_group_signal(leave));
    }
  }
  return leaves;
}

// What the group's id was made from, when the record this node holds proves it; none otherwise.
std::optional<GroupOrigin> held_origin(SqliteStore& store, std::string_view group_id) {
  auto group = get_group(store, group_id);
  if (!group || !*group) return std::nullopt;
  return proven_origin(**group);
}

}  // namespace

// A store read that fails leaves its own part out and the others still go. The key version and the
// provers come from one read, so the version sent is the one the proofs belong to.
Bytes pack_page_people(SqliteStore& store, std::string_view group_id) {
  PagePeople people;
  if (auto members = group_member_records(store, group_id, kPagePeopleMembers)) people.members = std::move(*members);
  if (auto held = held_group_key_proofs(store, group_id)) {
    people.key_version = held->key_version;
    people.provers = std::move(held->proofs);
  }
  people.leaves = kept_leaves(store, group_id);
  people.origin = held_origin(store, group_id);
  // A key version alone does not make a list worth sending.
  if (people.members.empty() && people.provers.empty() && people.leaves.empty() && !people.origin) return {};
  return encode_page_people(people);
}

// Leaves and origin only: neither members nor provers are put in this list.
Bytes pack_page_leaves(SqliteStore& store, std::string_view group_id) {
  PagePeople people;
  people.leaves = kept_leaves(store, group_id);
  people.origin = held_origin(store, group_id);
  if (people.leaves.empty() && !people.origin) return {};
  return encode_page_people(people);
}

// The answer for a group that was deleted. The deletion goes to any asker, while the leaves and
// the origin go only to one with `proved` set.
Bytes pack_group_gone(SqliteStore& store, std::string_view group_id, bool proved, std::int64_t now) {
  PagePeople people;
  if (proved) people.leaves = kept_leaves(store, group_id);
  if (auto kept = kept_group_deletion(store, group_id, now); kept && *kept) {
    people.deletion = encode_delete_group_signal(**kept);
    if (auto origin = kept_group_origin(store, group_id, now); proved && origin) people.origin = std::move(*origin);
  }
  // The origin needs no test here, because it is set only beside a deletion.
  if (people.leaves.empty() && people.deletion.empty()) return {};
  return encode_page_people(people);
}

// True when a member record changed or a proof was recorded. A store failure comes back as an
// error, and one at the proofs comes after the members were merged.
Result<bool> import_page_people(SqliteStore& store, std::string_view group_id, ByteView list, std::int64_t now) {
  if (list.empty()) return false;
  auto people = decode_page_people(list);
  if (!people) return false;  // a damaged list brings nobody
  auto merged = merge_group_member_records(store, group_id, people->members, now);
  if (!merged) return tl::unexpected(merged.error());
  bool proven = false;
  // Proofs stand for the key they were checked against: only those of the key held here come in
  // (recording others would drop the proofs of this one).
  if (!people->provers.empty()) {
    auto held = held_group_key_proofs(store, group_id);
    if (!held) return tl::unexpected(held.error());
    // Version 0 never matches, not even a page that also says 0. With version 3 held, a page's
    // proofs for 3 are recorded and those for 4 ignored.
    if (held->key_version != 0 && held->key_version == people->key_version) {
      auto recorded = record_group_key_proofs(store, group_id, people->provers, held->key_version);
      if (!recorded) return tl::unexpected(recorded.error());
      proven = *recorded > 0;
    }
  }
  return *merged > 0 || proven;
}

// Returns the leaves that were new here. The checks run from cheap to costly, and a leave that
// fails one is skipped without stopping the others.
Result<std::vector<DeleteGroupSignal>> take_page_leaves(SqliteStore& store, std::string_view group_id, ByteView list,
                                                        ByteView own_account, SignalMembers& members,
                                                        std::int64_t now, const PeerTies& ties) {
  using Leaves = std::vector<DeleteGroupSignal>;
  if (list.empty()) return Leaves{};
  auto people = decode_page_people(list);
  if (!people || people->leaves.empty()) return Leaves{};
  auto kept = kept_leave_times(store, group_id);
  if (!kept) return tl::unexpected(kept.error());
  Leaves counted;
  Leaves seen;
  std::size_t refused = 0;
  for (const auto& encoded : people->leaves) {
    auto leave = decode_delete_group_signal(encoded);
    if (!leave || leave->group_id != group_id || !leave_passes_on(leave->timestamp, now)) continue;
    // The account's own leave is never taken from a page, whoever passes it on.
    if (std::ranges::equal(leave->creator_peer_id, own_account)) continue;
    // The signature is the costly part: a leave held already, or one older, is not checked again.
    auto leaver = p2p::PeerId::from_bytes(leave->creator_peer_id);
    if (!leaver) continue;
    // With a leave of time 100 kept for this person, one of 90 or 100 is skipped and one of 120
    // goes on.
    if (auto held = kept->find(leaver->to_base58()); held != kept->end() && held->second >= leave->timestamp) continue;
    // No share means the leave has no standing here. It is counted for the log line and dropped
    // before its signature is checked.
    const auto share = leave_share(store, *leave, members, ties.devices(leaver->to_base58()));
    if (!share) {
      ++refused;
      continue;
    }
    // A bad signature is dropped silently and is not among the `refused`.
    if (!verify_member_leave(*leave)) continue;
    (*share == LeaveShare::Counted ? counted : seen).push_back(std::move(*leave));
  }
  if (refused > 0 && refused_log.allow()) {
    spdlog::info("[SYNC] {} salidas firmadas del grupo {} no se guardan: de quien no cuenta aquí en él, o de antes "
                 "de que volviera",
                 refused, first_chars(group_id));
  }
  Leaves taken;
  // The counted members' leaves are stored before those of people merely seen. An error in the
  // second round is returned even though the first was already kept.
  for (auto [share, leaves] : {std::pair{LeaveShare::Counted, &counted}, std::pair{LeaveShare::Seen, &seen}}) {
    if (leaves->empty()) continue;
    auto new_here = keep_member_leaves(store, *leaves, now, share);
    if (!new_here) return tl::unexpected(new_here.error());
    taken.insert(taken.end(), new_here->begin(), new_here->end());
  }
  return taken;
}

// Fills in the creator of a group held here from the page's origin; true only when the group's row
// was written.
bool take_page_origin(SqliteStore& store, std::string_view group_id, ByteView list, ByteView own_account) {
  if (list.empty()) return false;
  auto people = decode_page_people(list);
  if (!people || !people->origin) return false;
  auto stored = get_group(store, group_id);
  // A creator already proven is left as it is: a page can supply a missing proof but not replace
  // one.
  if (!stored || !*stored || !proven_creator(**stored, own_account).empty()) return false;
  Group group = std::move(**stored);
  // Works on a copy, so an origin that does not fit leaves the stored row untouched.
  if (!take_origin_creator(group, *people->origin)) return false;
  if (auto written = upsert_group(store, group); !written) {
    spdlog::warn("[SYNC] no se guardó el creador que prueba la página de {}: {}", first_chars(group_id),
                 written.error().message);
    return false;
  }
  // A group whose name is still unlearnt stays out of the directory. A failed directory write does
  // not change the result, which speaks of the group's own row.
  if (!is_unlearnt_group_name(group.name)) (void)upsert_directory_group(store, group);
  spdlog::info("[SYNC] La página prueba quién creó {}", first_chars(group_id));
  return true;
}

// Hands back a deletion only when the verdict is `Apply`; carrying it out is left to the caller.
std::optional<DeleteGroupSignal> take_page_group_deletion(SqliteStore& store, std::string_view group_id, ByteView list,
                                                          ByteView own_account) {
  if (list.empty()) return std::nullopt;
  auto people = decode_page_people(list);
  if (!people || people->deletion.empty()) return std::nullopt;
  auto deletion = decode_delete_group_signal(people->deletion);
  if (!deletion || deletion->group_id != group_id) return std::nullopt;
  const auto verdict = check_group_deletion(store, *deletion, own_account);
  if (verdict == GroupDeletionVerdict::Apply) return std::move(*deletion);
  // `IgnoreChat` is passed over without a line, and being tested first it spends nothing of the
  // log budget.
  if (verdict != GroupDeletionVerdict::IgnoreChat && refused_deletion_log.allow()) {
    spdlog::warn("[DELETE] Rejected DeleteGroup for {} from a page: {}", first_chars(group_id), verdict_name(verdict));
  }
  return std::nullopt;
}

}  // namespace corvetail::core
