/*
 * Keeps one relay per group being paged, in a map that one mutex guards, and decides which member
 * is asked next. A relay opens when a member is taken for a group without one, changes as pages,
 * failures and time end its turns, and is erased once it has nobody left to follow. The calls send
 * nothing themselves: they return turns, and the caller must ask those members or the line stalls
 * until time moves it. Changes that may bring the next deadline closer finish by waking the task
 * that sleeps on it.
 */
#include "app/swarm_task/members/catch_up_relay.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "p2p/core/log_budget.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Cuts towards zero, so 5 min 50 s is logged as 5.
long long whole_minutes(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::minutes>(duration).count();
}

// A key holder's made-up ids, or members over this node's limits, may each bring these lines for
// every group.
p2p::LogBudget beside_budget("[SYNC]", "asked beside members without their first page");
p2p::LogBudget refusal_budget("[SYNC]", "catch-up refused for now");

}  // namespace

// The order of the tests matters: a member already paging is settled before any hand-over, and the
// line is looked at before a new place in it is given. Branches that change the relay end in
// wake_due, which drops the lock, so nothing of the relay may be read after it.
bool CatchUpRelay::take(const std::string& group_id, const p2p::PeerId& peer, std::int64_t after, p2p::Instant now) {
  std::unique_lock lock(mutex_);
  // The new relay is empty for a moment; its first turn goes in under the same lock, so no other
  // call sees a relay without one.
  auto [found, fresh] = relays_.try_emplace(group_id);
  auto& relay = found->second;
  if (fresh) {
    relay.paging.push_back(Turn{peer, now});
    relay.at = after;
    wake_due(lock);
    return true;
  }
  // Met again while it pages: the chain of its pages says whether the ask goes out again.
  const auto paging = [&](const Turn& turn) { return turn.peer == peer; };
  // The turn's last sign is left as it was: being met again is no page, and must not keep a silent
  // member's turn alive.
  if (std::any_of(relay.paging.begin(), relay.paging.end(), paging)) return true;
  const auto quiet = std::find_if(relay.paging.begin(), relay.paging.end(),
                                  [&](const Turn& turn) { return now - turn.touched >= kQuiet; });
  if (quiet != relay.paging.end()) {
    spdlog::info("[SYNC] {}: {} no dio señales de su puesta al día en {} min; la sigue {} desde after_ts={}",
                 first_chars(group_id), quiet->peer.to_base58(), whole_minutes(kQuiet), peer.to_base58(), after);
    // Counted before the turn is overwritten, since the count starts from its last sign.
    count_silence(relay, *quiet, now);
    *quiet = Turn{peer, now};
    // The member may have been waiting here already; left in line, it would later be given a
    // second turn.
    std::erase(relay.waiting, peer);
    // The position does not go back: standing at 500, a member met with 300 leaves it at 500 for
    // those who follow.
    relay.at = std::max(relay.at, after);
    wake_due(lock);
    return true;
  }
  if (std::find(relay.waiting.begin(), relay.waiting.end(), peer) != relay.waiting.end()) return false;
  // Silent members held the group long enough: whoever comes now is asked, as all waiting will be
  // at the saver's next look.
  if (silence_spent(relay, now)) return true;
  // This member gets no turn, so its pages will not move the relay.
  if (relay.waiting.size() >= kWaitingMax) return true;
  // The members asked say nothing yet: this one is asked beside them, unless others wait before it.
  if (relay.waiting.empty() && beside_due(relay, now)) {
    relay.paging.push_back(Turn{peer, now});
    if (beside_budget.allow()) {
      spdlog::info("[SYNC] {}: {} aún sin su primera página; se pide también a {} desde after_ts={}",
                   first_chars(group_id), relay.paging.front().peer.to_base58(), peer.to_base58(), after);
    }
    wake_due(lock);
    return true;
  }
  relay.waiting.push_back(peer);
  spdlog::debug("[SYNC] {}: {} espera su turno; {} lo pone al día", first_chars(group_id), peer.to_base58(),
                relay.paging.front().peer.to_base58());
  // Somebody waiting can bring the deadline forward: with one silent member paging, from 3 min
  // after it was asked to 5 s.
  wake_due(lock);
  return false;
}

std::vector<CatchUpTurn> CatchUpRelay::moved(const std::string& group_id, const p2p::PeerId& peer, Step step,
                                             std::int64_t at, p2p::Instant now) {
  std::unique_lock lock(mutex_);
  // Done before the group is looked up, so pages outside a relay also earn their sender an earlier
  // place in later lines.
  if (step == Step::GoesOn || step == Step::Ended) answered_.insert(peer);
  auto found = relays_.find(group_id);
  if (found == relays_.end()) return {};
  auto& relay = found->second;
  const auto turn = std::find_if(relay.paging.begin(), relay.paging.end(),
                                 [&](const Turn& paging) { return paging.peer == peer; });
  // A late page from a member whose turn was already handed over must not move the turn of whoever
  // has it now.
  if (turn == relay.paging.end()) return {};
  relay.at = std::max(relay.at, at);
  // Nobody is woken here: a fresh sign can only push the deadlines back, and a sleeper that wakes
  // early finds nothing due.
  if (step == Step::GoesOn) {
    turn->touched = now;
    turn->paged = true;
    return {};
  }
  const auto index = static_cast<std::size_t>(turn - relay.paging.begin());
  if (step == Step::Refused && refusal_budget.allow()) {
    spdlog::info("[SYNC] {}: {} dejó su página sin contestar por ahora (sus límites); se le vuelve a pedir en su "
                 "minuto, y su lugar pasa al siguiente que espera",
                 first_chars(group_id), peer.to_base58());
  }
  // A failed or refused request counts as silence too: asked at 0:00 and failed at 0:40, it adds
  // 40 s to the time the group was held.
  auto turns = end_turn(found, index, now, step != Step::Ended);
  wake_due(lock);
  return turns;
}

std::vector<CatchUpTurn> CatchUpRelay::overdue(p2p::Instant now) {
  std::lock_guard lock(mutex_);
  std::vector<CatchUpTurn> turns;
  for (auto relay = relays_.begin(); relay != relays_.end();) {
    // Past it first: only its own group's relay may end.
    const auto group_id = (relay++)->first;
    // The id is a copy because the relay that owns the key may be erased in this call; erasing
    // from a std::map leaves the iterator already moved on valid.
    auto due = overdue_on(group_id, now);
    std::move(due.begin(), due.end(), std::back_inserter(turns));
  }
  return turns;
}

std::optional<p2p::Instant> CatchUpRelay::next_due(const p2p::Context& cx) {
  std::lock_guard lock(mutex_);
  // Registered under the same lock as the deadlines are read, so a change made right after finds
  // the waker and is not missed.
  due_waker_.register_waker(cx);
  std::optional<p2p::Instant> next;
  for (const auto& [group_id, relay] : relays_) {
    const auto at = due(relay);
    if (at && (!next || *at < *next)) next = at;
  }
  return next;
}

// What is due on one group, in order: the silent ones' time spent asks everyone waiting; a turn
// gone quiet hands over; then the next in line joins members still without their first page.
// Each step changes the relay or ends it, and what it leaves is due later (`due` says when).
std::vector<CatchUpTurn> CatchUpRelay::overdue_on(const std::string& group_id, p2p::Instant now) {
  std::vector<CatchUpTurn> turns;
  // Looked up again each round, since a step may have erased the relay. The rounds end: each
  // erases the relay, ends a quiet turn or shortens the line, and turns begun at `now` are not yet
  // due.
  for (auto relay = relays_.find(group_id); relay != relays_.end(); relay = relays_.find(group_id)) {
    auto& held = relay->second;
    std::vector<CatchUpTurn> next;
    const auto quiet = std::find_if(held.paging.begin(), held.paging.end(),
                                    [&](const Turn& turn) { return now - turn.touched >= kQuiet; });
    if (!held.waiting.empty() && silence_spent(held, now)) {
      next = release(relay);
    } else if (quiet != held.paging.end()) {
      spdlog::info("[SYNC] {}: {} no dio señales de su puesta al día en {} min", first_chars(group_id),
                   quiet->peer.to_base58(), whole_minutes(kQuiet));
      next = end_turn(relay, static_cast<std::size_t>(quiet - held.paging.begin()), now, true);
    } else if (!held.waiting.empty() && beside_due(held, now)) {
      if (beside_budget.allow()) {
        spdlog::info("[SYNC] {}: {} aún sin su primera página a los {} s; se pide también al siguiente que espera",
                     first_chars(group_id), held.paging.front().peer.to_base58(),
                     std::chrono::duration_cast<std::chrono::seconds>(kFirstPageWait).count());
      }
      next.push_back(next_in_line(relay, now));
    } else {
      break;
    }
    std::move(next.begin(), next.end(), std::back_inserter(turns));
  }
  return turns;
}

// Works on a copy of the total, leaving the relay as it is. With 3 min counted up to 3:00 and a
// turn untouched since 3:00, the answer turns true at 5:00.
bool CatchUpRelay::silence_spent(const Relay& relay, p2p::Instant now) {
  auto held = relay.silent_held;
  if (!relay.paging.empty()) {
    auto from = relay.paging.front().touched;
    for (const auto& turn : relay.paging) from = std::min(from, turn.touched);
    from = std::max(from, relay.counted_to);
    if (now > from) held += now - from;
  }
  return held >= kSilentHold;
}

// Needs at least one turn, as std::all_of is true of an empty list. If nobody answers, members are
// asked at 0, 5, 10 and 15 s, and then the four places are full.
bool CatchUpRelay::beside_due(const Relay& relay, p2p::Instant now) {
  if (relay.paging.size() >= kPagingMax) return false;
  return std::all_of(relay.paging.begin(), relay.paging.end(),
                     [&](const Turn& turn) { return !turn.paged && now - turn.touched >= kFirstPageWait; });
}

// Must mirror the tests of overdue_on: an instant too early would wake the sleeper for nothing,
// one too late would delay a hand-over.
std::optional<p2p::Instant> CatchUpRelay::due(const Relay& relay) {
  if (relay.paging.empty()) return std::nullopt;
  auto first_touched = relay.paging.front().touched;
  auto last_touched = first_touched;
  bool any_paged = false;
  for (const auto& turn : relay.paging) {
    first_touched = std::min(first_touched, turn.touched);
    last_touched = std::max(last_touched, turn.touched);
    any_paged = any_paged || turn.paged;
  }
  auto at = first_touched + kQuiet;
  if (relay.waiting.empty()) return at;
  // Silent members' time runs out once the stretch since the oldest sign fills what is left of it.
  const auto spent = std::max(first_touched, relay.counted_to) + (kSilentHold - relay.silent_held);
  at = std::min(at, spent);
  // The member asked last decides, since all of them must have gone the whole wait without a page.
  if (!any_paged && relay.paging.size() < kPagingMax) at = std::min(at, last_touched + kFirstPageWait);
  return at;
}

// Two turns touched at 0:00 and 1:00 that end at 3:00 and 4:00 add 3 min and then 1 min, not 3 and
// 3, because the second starts from `counted_to`.
void CatchUpRelay::count_silence(Relay& relay, const Turn& turn, p2p::Instant now) {
  const auto from = std::max(turn.touched, relay.counted_to);
  if (now > from) relay.silent_held += now - from;
  relay.counted_to = std::max(relay.counted_to, now);
}

std::vector<CatchUpTurn> CatchUpRelay::end_turn(Relays::iterator relay, std::size_t turn, p2p::Instant now,
                                                bool silent) {
  auto& held = relay->second;
  const auto before = held.paging[turn].peer;
  // Must come before the erase, which destroys the turn it reads.
  if (silent) count_silence(held, held.paging[turn], now);
  held.paging.erase(held.paging.begin() + static_cast<std::ptrdiff_t>(turn));
  if (!held.waiting.empty() && silence_spent(held, now)) return release(relay);
  if (held.waiting.empty()) {
    // With others still paging the relay stays, so that members met later wait behind them.
    if (held.paging.empty()) relays_.erase(relay);
    return {};
  }
  auto next = next_in_line(relay, now);
  spdlog::info("[SYNC] {}: {} acabó su puesta al día en after_ts={}; se pide a {} lo que tenga desde ahí ({} esperan)",
               first_chars(relay->first), before.to_base58(), next.after, next.peer.to_base58(), held.waiting.size());
  return {next};
}

// The line must not be empty. The turn is added before the member is erased from the line, as
// `next` points into it.
CatchUpTurn CatchUpRelay::next_in_line(Relays::iterator relay, p2p::Instant now) {
  auto& held = relay->second;
  // One who answered this node goes before those who never did, whatever the order they came in.
  auto next = std::find_if(held.waiting.begin(), held.waiting.end(),
                           [&](const p2p::PeerId& peer) { return answered_.contains(peer); });
  if (next == held.waiting.end()) next = held.waiting.begin();
  held.paging.push_back(Turn{*next, now});
  held.waiting.erase(next);
  return CatchUpTurn{relay->first, held.paging.back().peer, held.at};
}

std::vector<CatchUpTurn> CatchUpRelay::release(Relays::iterator relay) {
  std::vector<CatchUpTurn> turns;
  for (const auto& peer : relay->second.waiting) turns.push_back(CatchUpTurn{relay->first, peer, relay->second.at});
  spdlog::info("[SYNC] {}: quienes no dieron señales retuvieron su puesta al día {} min en total; se pide a la vez a "
               "los {} que esperaban, desde after_ts={}",
               first_chars(relay->first), whole_minutes(relay->second.silent_held), turns.size(), relay->second.at);
  // Those still paging lose their turns with the relay, so their later pages hand nothing over;
  // the next member met opens a new relay with no silence counted.
  relays_.erase(relay);
  return turns;
}

// Must be a call's last use of the relays. The waker is taken out under the lock and woken outside
// it, as the woken task may call next_due at once and the mutex is not recursive.
void CatchUpRelay::wake_due(std::unique_lock<std::mutex>& lock) {
  auto waiting = std::exchange(due_waker_, p2p::WakerSlot{});
  lock.unlock();
  waiting.wake();
}

void ask_catch_up_turns(CatchUpRelay& relay, SwarmCommandSender commands, std::vector<CatchUpTurn> turns,
                        p2p::Instant now) {
  // Goes by index and copies the turn because the list grows inside the loop, which would
  // invalidate iterators and references.
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const auto turn = turns[i];
    // A negative second becomes 0; cast as it is, it would turn into a huge unsigned one.
    command::RequestHistory asked{command::HistoryToSaver{}, turn.group_id, turn.peer,
                                  static_cast<std::uint64_t>(std::max<std::int64_t>(turn.after, 0))};
    if (commands.try_send(SwarmCommand{std::move(asked)})) continue;
    spdlog::warn("[SYNC] cola de comandos llena: sin pedir a {} lo que falte de {}", turn.peer.to_base58(),
                 first_chars(turn.group_id));
    // While the queue stays full this walks down the line, one member a round, until nobody is
    // left waiting. A turn begun at this same `now` adds no silence.
    auto next = relay.moved(turn.group_id, turn.peer, CatchUpRelay::Step::NotHad, turn.after, now);
    std::move(next.begin(), next.end(), std::back_inserter(turns));
  }
}

}  // namespace corvetail::app::swarm_task
