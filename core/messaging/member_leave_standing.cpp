#include "core/messaging/member_leave_standing.hpp"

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

// Whether the person signed something after the leave; none when the store cannot say.
std::optional<bool> outlived(SqliteStore& store, const DeleteGroupSignal& leave, const std::vector<std::string>& peers,
                             const PersonTraces& traces) {
  if (traces.joined_at > leave.timestamp || traces.proved_at > leave.timestamp + kLeaveClockSkew) return true;
  auto wrote = wrote_in_group_since(store, leave.group_id, peers, leave.timestamp);
  if (!wrote) return std::nullopt;
  return *wrote;
}

}  // namespace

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
