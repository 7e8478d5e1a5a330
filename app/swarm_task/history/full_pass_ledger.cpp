/*
 * Keeps track of who waits for a pass and who is paging. In record_waiting_peer a peer goes either
 * to the group's delta list or to a turn, and may move from the list to a turn but not back.
 * launch_from_turn then copies the turn into a running pass. No method locks; the caller does.
 */
#include "app/swarm_task/history/full_pass_ledger.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

bool FullPassLedger::record_waiting_peer(const std::string& group_id, const p2p::PeerId& peer, std::int64_t remote,
                                         std::int64_t local, bool differs) {
  const PassKey key{group_id, peer};
  if (auto turn = waiting_turns.find(key); turn != waiting_turns.end()) {
    // Only the counts are refreshed: seq and parked stay, so a peer that reports again neither
    // loses its place nor becomes free to go.
    turn->second.remote = remote;
    turn->second.local = local;
    return true;
  }
  auto& skipped = delta_skipped[group_id];
  if (differs) {
    std::erase_if(skipped, [&](const auto& entry) { return entry.first == peer; });
    // The lookup above creates a missing list, so an empty one is removed again.
    if (skipped.empty()) delta_skipped.erase(group_id);
    // The counter rises before use: the first turn gets 1, the next 2, and the lowest is the
    // oldest.
    waiting_turns.emplace(key, WaitingTurn{remote, local, ++turn_counter, false});
    return true;
  }
  // A peer already listed keeps the total it was first listed with.
  if (std::none_of(skipped.begin(), skipped.end(), [&](const auto& entry) { return entry.first == peer; })) {
    skipped.emplace_back(peer, remote);
  }
  return false;
}

std::optional<WaitingTurn> FullPassLedger::launch_from_turn(const std::string& group_id, const p2p::PeerId& peer,
                                                            std::int64_t total, p2p::Instant now) {
  const PassKey key{group_id, peer};
  auto turn = waiting_turns.find(key);
  if (turn == waiting_turns.end()) return std::nullopt;
  failed_passes.erase(key);
  seen_totals[key] = total;
  // The turn's counts become the launch figures that finish_pass later compares with the final
  // ones; `now` starts the expiry time before any page has come.
  running_passes[key] = RunningPass{now, turn->second.remote, turn->second.local, total, 0, std::nullopt, 0, 0};
  return turn->second;
}

std::optional<std::pair<p2p::PeerId, std::int64_t>> FullPassLedger::find_other_pass(const std::string& group_id,
                                                                                   const p2p::PeerId& peer) const {
  for (const auto& [key, pass] : running_passes) {
    if (key.group_id == group_id && key.peer != peer) return std::pair{key.peer, pass.remote_now};
  }
  return std::nullopt;
}

std::size_t FullPassLedger::forget_turns_of(const std::string& group_id) {
  return std::erase_if(waiting_turns, [&](const auto& entry) { return entry.first.group_id == group_id; });
}

std::size_t FullPassLedger::turns_of(const std::string& group_id) const {
  return std::count_if(waiting_turns.begin(), waiting_turns.end(),
                       [&](const auto& entry) { return entry.first.group_id == group_id; });
}

}  // namespace corvetail::app::swarm_task
