#include "app/swarm_task/members/catch_up_relay.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {

bool CatchUpRelay::take(const std::string& group_id, const p2p::PeerId& peer, std::int64_t after, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  auto found = relays_.find(group_id);
  if (found == relays_.end()) {
    relays_.emplace(group_id, Relay{peer, after, now, {}});
    return true;
  }
  auto& relay = found->second;
  // Met again while it pages: the chain of its pages says whether the ask goes out again.
  if (relay.pager == peer) return true;
  if (now - relay.touched >= kQuiet) {
    spdlog::info("[SYNC] {}: {} no dio señales de su puesta al día en {} min; la sigue {} desde after_ts={}",
                 first_chars(group_id), relay.pager.to_base58(),
                 std::chrono::duration_cast<std::chrono::minutes>(kQuiet).count(), peer.to_base58(), after);
    std::erase(relay.waiting, peer);
    relay.pager = peer;
    relay.at = after;
    relay.touched = now;
    return true;
  }
  if (std::find(relay.waiting.begin(), relay.waiting.end(), peer) != relay.waiting.end()) return false;
  if (relay.waiting.size() >= kWaitingMax) return true;
  relay.waiting.push_back(peer);
  spdlog::debug("[SYNC] {}: {} espera su turno; {} lo pone al día", first_chars(group_id), peer.to_base58(),
                relay.pager.to_base58());
  return false;
}

std::optional<CatchUpTurn> CatchUpRelay::moved(const std::string& group_id, const p2p::PeerId& peer, bool going_on,
                                               std::int64_t at, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  auto found = relays_.find(group_id);
  if (found == relays_.end() || found->second.pager != peer) return std::nullopt;
  if (going_on) {
    found->second.at = at;
    found->second.touched = now;
    return std::nullopt;
  }
  return hand_over(found, at, now);
}

std::vector<CatchUpTurn> CatchUpRelay::overdue(p2p::Instant now) {
  std::lock_guard lock(mutex_);
  std::vector<CatchUpTurn> turns;
  for (auto relay = relays_.begin(); relay != relays_.end();) {
    auto next = std::next(relay);
    if (now - relay->second.touched >= kQuiet) {
      spdlog::info("[SYNC] {}: {} no dio señales de su puesta al día en {} min", first_chars(relay->first),
                   relay->second.pager.to_base58(), std::chrono::duration_cast<std::chrono::minutes>(kQuiet).count());
      if (auto turn = hand_over(relay, relay->second.at, now)) turns.push_back(std::move(*turn));
    }
    relay = next;
  }
  return turns;
}

std::optional<CatchUpTurn> CatchUpRelay::hand_over(Relays::iterator relay, std::int64_t at, p2p::Instant now) {
  auto& held = relay->second;
  if (held.waiting.empty()) {
    relays_.erase(relay);
    return std::nullopt;
  }
  const auto before = held.pager;
  held.pager = held.waiting.front();
  held.waiting.pop_front();
  held.at = at;
  held.touched = now;
  spdlog::info("[SYNC] {}: {} acabó su puesta al día en after_ts={}; se pide a {} lo que tenga desde ahí ({} esperan)",
               first_chars(relay->first), before.to_base58(), at, held.pager.to_base58(), held.waiting.size());
  return CatchUpTurn{relay->first, held.pager, at};
}

void ask_catch_up_turn(CatchUpRelay& relay, SwarmCommandSender commands, std::optional<CatchUpTurn> turn,
                       p2p::Instant now) {
  while (turn) {
    command::RequestHistory asked{command::HistoryToSaver{}, turn->group_id, turn->peer,
                                  static_cast<std::uint64_t>(std::max<std::int64_t>(turn->after, 0))};
    if (commands.try_send(SwarmCommand{std::move(asked)})) return;
    spdlog::warn("[SYNC] cola de comandos llena: sin pedir a {} lo que falte de {}", turn->peer.to_base58(),
                 first_chars(turn->group_id));
    turn = relay.moved(turn->group_id, turn->peer, false, turn->after, now);
  }
}

}  // namespace corvetail::app::swarm_task
