#include "core/messaging/member_leave_standing.hpp"

#include <algorithm>
#include <set>

#include "core/messaging/member_leave.hpp"
#include "core/store/group_members.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {
namespace {

std::optional<std::vector<std::string>> peers_of(const DeleteGroupSignal& leave,
                                                 const std::vector<std::string>& devices) {
  auto leaver = p2p::PeerId::from_bytes(leave.creator_peer_id);
  if (!leaver) return std::nullopt;
  std::vector<std::string> peers{leaver->to_base58()};
  peers.insert(peers.end(), devices.begin(), devices.end());
  return peers;
}

// Whether the person signed something after the leave; none when the store cannot say. A join
// seen and a proof are times of this node's clock, or of another device of the account; the leave
// is the leaver's: each must pass it by the skew a live leave is allowed.
std::optional<bool> outlived(SqliteStore& store, const DeleteGroupSignal& leave, const std::vector<std::string>& peers,
                             const PersonTraces& traces) {
  const auto clock_passed = [&](std::int64_t at) { return at > leave.timestamp + kLeaveClockSkew; };
  if (clock_passed(traces.joined_at) || clock_passed(traces.proved_at)) return true;
  auto wrote = last_written_since(store, leave.group_id, peers, leave.timestamp);
  if (!wrote) return std::nullopt;
  return wrote->has_value();
}

// What a person's signs are weighed against: the times after which a row it wrote, and a proof
// it made, show it back.
struct Weighed {
  std::int64_t rows_after = 0;
  std::int64_t proofs_after = 0;
};

// The leave kept signed is the one the group recorded unless the recording came later than a
// leave heard on the topic is recorded (a page's leave is recorded at its signed time itself);
// otherwise only the recorded time is known, by whichever clock, and every sign must pass it by
// the skew.
Weighed weighed_against(const LeftMember& left, std::optional<std::int64_t> signed_at) {
  if (signed_at && left.left_at <= *signed_at + kLeaveRecordedWithin) {
    return {*signed_at, *signed_at + kLeaveClockSkew};
  }
  return {left.left_at + kLeaveClockSkew, left.left_at + kLeaveClockSkew};
}

// The person's latest sign past `weighed`, through any of `peers`; none when there is none.
Result<std::optional<std::int64_t>> latest_sign(SqliteStore& store, std::string_view group_id,
                                                const std::vector<std::string>& peers, const Weighed& weighed,
                                                std::span<const KeyProof> heard) {
  auto latest = last_written_since(store, group_id, peers, weighed.rows_after);
  if (!latest) return latest;
  const auto take = [&](std::int64_t at) {
    if (at > weighed.proofs_after) *latest = std::max(latest->value_or(at), at);
  };
  auto traces = person_traces(store, group_id, peers);
  if (!traces) return tl::unexpected(traces.error());
  take(traces->proved_at);
  for (const auto& proof : heard) {
    if (std::ranges::find(peers, proof.peer) != peers.end()) take(proof.proved_at);
  }
  return latest;
}

// Counts `left` again when its own sign later than the leave is here (see `count_leavers_back`):
// whether it does; `signed_at` is its kept leave's time, if any.
Result<bool> weigh_leaver_back(SqliteStore& store, std::string_view group_id, const PeerTies& ties,
                               const LeftMember& left, std::optional<std::int64_t> signed_at,
                               std::span<const KeyProof> heard) {
  const auto devices = ties.devices(left.account);
  std::vector<std::string> peers{left.account};
  peers.insert(peers.end(), devices.begin(), devices.end());
  auto sign = latest_sign(store, group_id, peers, weighed_against(left, signed_at), heard);
  if (!sign) return tl::unexpected(sign.error());
  if (!*sign) return false;
  auto counted = record_group_member_back(store, group_id, left.account, **sign);
  if (!counted) return tl::unexpected(counted.error());
  if (!*counted) return false;
  auto forgotten = forget_member_leaves(store, group_id, {left.account}, **sign);
  if (!forgotten) return tl::unexpected(forgotten.error());
  auto devices_gone = forget_group_members(store, group_id, devices);
  if (!devices_gone) return tl::unexpected(devices_gone.error());
  return true;
}

}  // namespace

Result<std::vector<std::string>> count_leavers_back(SqliteStore& store, std::string_view group_id, const PeerTies& ties,
                                                    std::span<const std::string> signers,
                                                    std::span<const KeyProof> heard) {
  // Only the people the signs at hand stand for are weighed: however many left, a row or a proof
  // reads the store about its own signer alone.
  std::set<std::string> people;
  const auto stands_for = [&](const std::string& peer) { people.insert(ties.account(peer).value_or(peer)); };
  for (const auto& signer : signers) stands_for(signer);
  for (const auto& proof : heard) stands_for(proof.peer);
  std::vector<std::string> back;
  for (const auto& account : people) {
    auto left = group_member_left(store, group_id, account);
    if (!left) return tl::unexpected(left.error());
    if (!*left) continue;
    auto signed_at = kept_leave_time(store, group_id, account);
    if (!signed_at) return tl::unexpected(signed_at.error());
    auto counted = weigh_leaver_back(store, group_id, ties, **left, *signed_at, heard);
    if (!counted) return tl::unexpected(counted.error());
    if (*counted) back.push_back(account);
  }
  return back;
}

Result<std::vector<std::string>> count_every_leaver_back(SqliteStore& store, std::string_view group_id,
                                                         const PeerTies& ties) {
  std::vector<std::string> back;
  auto left = group_members_left(store, group_id);
  if (!left) return tl::unexpected(left.error());
  // Nobody left: the common case reads no more.
  if (left->empty()) return back;
  auto kept = kept_leave_times(store, group_id);
  if (!kept) return tl::unexpected(kept.error());
  for (const auto& person : *left) {
    // A device that said its account's leave was recorded as left beside it: it comes back with
    // that account, never as someone else.
    if (ties.account(person.account)) continue;
    const auto signed_leave = kept->find(person.account);
    auto counted = weigh_leaver_back(store, group_id, ties, person,
                                     signed_leave == kept->end() ? std::nullopt : std::optional(signed_leave->second), {});
    if (!counted) return tl::unexpected(counted.error());
    if (*counted) back.push_back(person.account);
  }
  return back;
}

std::optional<LeaveShare> leave_share(SqliteStore& store, const DeleteGroupSignal& leave, SignalMembers& members,
                                      const std::vector<std::string>& devices) {
  const auto peers = peers_of(leave, devices);
  if (!peers) return std::nullopt;
  const auto traces = person_traces(store, leave.group_id, *peers);
  if (!traces) return std::nullopt;
  const bool counted = members.counts(leave.creator_peer_id);
  // Nobody here holds the person: its rows, if any, are not worth reading through.
  if (!counted && !traces->recorded) return std::nullopt;
  if (outlived(store, leave, *peers, *traces).value_or(true)) return std::nullopt;
  return counted ? LeaveShare::Counted : LeaveShare::Seen;
}

bool leave_outlived(SqliteStore& store, const DeleteGroupSignal& leave, const std::vector<std::string>& devices) {
  const auto peers = peers_of(leave, devices);
  if (!peers) return false;
  const auto traces = person_traces(store, leave.group_id, *peers);
  return traces && outlived(store, leave, *peers, *traces).value_or(false);
}

}  // namespace corvetail::core
