#include "app/swarm_task/members/catch_up_relay.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

long long whole_minutes(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::minutes>(duration).count();
}

}  // namespace

bool CatchUpRelay::take(const std::string& group_id, const p2p::PeerId& peer, std::int64_t after, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  auto found = relays_.find(group_id);
  if (found == relays_.end()) {
    relays_.emplace(group_id, Relay{peer, after, now, {}, {}});
    return true;
  }
  auto& relay = found->second;
  // Met again while it pages: the chain of its pages says whether the ask goes out again.
  if (relay.pager == peer) return true;
  if (now - relay.touched >= kQuiet) {
    spdlog::info("[SYNC] {}: {} no dio señales de su puesta al día en {} min; la sigue {} desde after_ts={}",
                 first_chars(group_id), relay.pager.to_base58(), whole_minutes(kQuiet), peer.to_base58(), after);
    relay.silent_held += now - relay.touched;
    std::erase(relay.waiting, peer);
    relay.pager = peer;
    relay.at = after;
    relay.touched = now;
    return true;
  }
  if (std::find(relay.waiting.begin(), relay.waiting.end(), peer) != relay.waiting.end()) return false;
  // Silent members held the group long enough: whoever comes now is asked, as all waiting will be
  // at the saver's next minute.
  if (silence_spent(relay, now)) return true;
  if (relay.waiting.size() >= kWaitingMax) return true;
  relay.waiting.push_back(peer);
  spdlog::debug("[SYNC] {}: {} espera su turno; {} lo pone al día", first_chars(group_id), peer.to_base58(),
                relay.pager.to_base58());
  return false;
}

std::vector<CatchUpTurn> CatchUpRelay::moved(const std::string& group_id, const p2p::PeerId& peer, Step step,
                                             std::int64_t at, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  if (step != Step::NotHad) answered_.insert(peer);
  auto found = relays_.find(group_id);
  if (found == relays_.end() || found->second.pager != peer) return {};
  if (step == Step::GoesOn) {
    found->second.at = at;
    found->second.touched = now;
    return {};
  }
  return hand_over(found, at, now, step == Step::NotHad);
}

std::vector<CatchUpTurn> CatchUpRelay::overdue(p2p::Instant now) {
  std::lock_guard lock(mutex_);
  std::vector<CatchUpTurn> turns;
  for (auto relay = relays_.begin(); relay != relays_.end();) {
    auto next = std::next(relay);
    std::vector<CatchUpTurn> due;
    if (silence_spent(relay->second, now)) {
      due = hand_over(relay, relay->second.at, now, true);
    } else if (now - relay->second.touched >= kQuiet) {
      spdlog::info("[SYNC] {}: {} no dio señales de su puesta al día en {} min", first_chars(relay->first),
                   relay->second.pager.to_base58(), whole_minutes(kQuiet));
      due = hand_over(relay, relay->second.at, now, true);
    }
    std::move(due.begin(), due.end(), std::back_inserter(turns));
    relay = next;
  }
  return turns;
}

bool CatchUpRelay::silence_spent(const Relay& relay, p2p::Instant now) {
  return relay.silent_held + (now - relay.touched) >= kSilentHold;
}

std::vector<CatchUpTurn> CatchUpRelay::hand_over(Relays::iterator relay, std::int64_t at, p2p::Instant now,
                                                 bool silent) {
  auto& held = relay->second;
  if (silent) held.silent_held += now - held.touched;
  if (held.silent_held >= kSilentHold) return release(relay, at);
  if (held.waiting.empty()) {
    relays_.erase(relay);
    return {};
  }
  const auto before = held.pager;
  // One who answered this node goes before those who never did, whatever the order they came in.
  auto next = std::find_if(held.waiting.begin(), held.waiting.end(),
                           [&](const p2p::PeerId& peer) { return answered_.contains(peer); });
  if (next == held.waiting.end()) next = held.waiting.begin();
  held.pager = *next;
  held.waiting.erase(next);
  held.at = at;
  held.touched = now;
  spdlog::info("[SYNC] {}: {} acabó su puesta al día en after_ts={}; se pide a {} lo que tenga desde ahí ({} esperan)",
               first_chars(relay->first), before.to_base58(), at, held.pager.to_base58(), held.waiting.size());
  return {CatchUpTurn{relay->first, held.pager, at}};
}

std::vector<CatchUpTurn> CatchUpRelay::release(Relays::iterator relay, std::int64_t at) {
  std::vector<CatchUpTurn> turns;
  for (const auto& peer : relay->second.waiting) turns.push_back(CatchUpTurn{relay->first, peer, at});
  spdlog::info("[SYNC] {}: quienes no dieron señales retuvieron su puesta al día {} min en total; se pide a la vez a "
               "los {} que esperaban, desde after_ts={}",
               first_chars(relay->first), whole_minutes(relay->second.silent_held), turns.size(), at);
  relays_.erase(relay);
  return turns;
}

void ask_catch_up_turns(CatchUpRelay& relay, SwarmCommandSender commands, std::vector<CatchUpTurn> turns,
                        p2p::Instant now) {
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const auto turn = turns[i];
    command::RequestHistory asked{command::HistoryToSaver{}, turn.group_id, turn.peer,
                                  static_cast<std::uint64_t>(std::max<std::int64_t>(turn.after, 0))};
    if (commands.try_send(SwarmCommand{std::move(asked)})) continue;
    spdlog::warn("[SYNC] cola de comandos llena: sin pedir a {} lo que falte de {}", turn.peer.to_base58(),
                 first_chars(turn.group_id));
    auto next = relay.moved(turn.group_id, turn.peer, CatchUpRelay::Step::NotHad, turn.after, now);
    std::move(next.begin(), next.end(), std::back_inserter(turns));
  }
}

}  // namespace corvetail::app::swarm_task
