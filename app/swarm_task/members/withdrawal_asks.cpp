#include "app/swarm_task/members/withdrawal_asks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/swarm_task/signals/signal_members_book.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/history/backfill_run.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {

bool WithdrawalAsks::due(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto found = asked_.find(std::make_pair(group_id, peer));
  return found == asked_.end() || now - found->second >= kGap;
}

void WithdrawalAsks::note(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(group_id, peer);
  if (auto found = asked_.find(key); found != asked_.end()) {
    by_time_.erase({found->second, key});
  } else if (asked_.size() >= kKept) {
    asked_.erase(by_time_.begin()->second);
    by_time_.erase(by_time_.begin());
  }
  by_time_.emplace(now, key);
  asked_[std::move(key)] = now;
}

bool WithdrawalAsks::before_book(const SwarmTaskContext& context, const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  // Checked under the table's lock, which `book_loaded` takes after the book says it landed: a
  // peer kept here is never missed by it.
  if (context.group_people->loaded()) return false;
  if (early_.size() < kEarly) early_.insert(peer);
  return true;
}

void WithdrawalAsks::book_loaded(const SwarmTaskContext& context) {
  std::set<p2p::PeerId> early;
  {
    std::lock_guard lock(mutex_);
    early.swap(early_);
  }
  for (const auto& peer : early) ask_member(context, peer);
}

void WithdrawalAsks::ask_member(const SwarmTaskContext& context, const p2p::PeerId& peer) {
  if (!context.group_people || !context.commands) return;
  if (before_book(context, peer)) return;
  const auto member = node_member_book(context);
  const auto person = peer.to_bytes();
  const auto now = context.now_seconds();
  // The book leaves private chats out: their rows are withdrawn by the chat's own rules, never
  // through a page, and their partner is asked for what this node lacks as the chat opens.
  std::vector<std::string> groups;
  for (const auto& group_id : context.group_people->groups_held()) {
    if (!member(group_id, person) || !due(group_id, peer, now)) continue;
    note(group_id, peer, now);
    groups.push_back(group_id);
  }
  if (!groups.empty()) ask_what_was_missed(context, std::move(groups), peer, now);
}

void WithdrawalAsks::ask_group(const SwarmTaskContext& context, const std::string& group_id,
                               const p2p::PeerId& peer) {
  if (!context.group_people || !context.commands) return;
  const auto now = context.now_seconds();
  if (!context.group_people->is_group(group_id, context.group_people->now()) || !due(group_id, peer, now)) return;
  note(group_id, peer, now);
  ask_what_was_missed(context, {group_id}, peer, now);
}

namespace {

bool queue_withdrawals_page(SwarmCommandSender commands, const std::string& group_id, const p2p::PeerId& peer,
                            std::int64_t now) {
  auto [reply, ignored] = p2p::oneshot<HistoryAnswer>();
  command::RequestHistory asked{command::HistoryToReply{std::move(reply)}, group_id, peer,
                                static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0))};
  if (commands.try_send(SwarmCommand{std::move(asked)})) return true;
  spdlog::warn("[SYNC] cola de comandos llena: sin pedir a {} las retiradas de {}", peer.to_base58(),
               first_chars(group_id));
  return false;
}

}  // namespace

bool ask_withdrawals_of(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& peer,
                        std::int64_t now) {
  if (!context.commands) return false;
  return queue_withdrawals_page(*context.commands, group_id, peer, now);
}

void ask_what_was_missed(const SwarmTaskContext& context, std::vector<std::string> groups, const p2p::PeerId& peer,
                         std::int64_t now) {
  if (!context.store || !context.commands) return;
  // The relay's clock is the people book's, which the history saver's timers share.
  auto clock = [people = context.group_people] { return people ? people->now() : p2p::Clock::now(); };
  context.spawn([store = context.store, commands = *context.commands, relay = context.catch_up_relay, clock,
                 horizon = context.wake_horizon, groups = std::move(groups), peer, now] {
    // Read as the job runs: a pause noted since the member was met still bounds it.
    const auto up_to = horizon->history_up_to(now);
    for (const auto& group_id : groups) {
      auto end = core::history_end_before(*store, group_id, up_to);
      // Its own sends, not out yet, may be all the node holds (it wrote and quit before they were
      // confirmed): it was there when it wrote the first of them, and what was written since is
      // missed all the same.
      if (end && *end <= 0) end = core::first_unsent_before(*store, group_id, now);
      if (!end) {
        spdlog::debug("[SYNC] sin leer dónde acaba el historial de {}: no se le pide a {}", first_chars(group_id),
                      peer.to_base58());
        continue;
      }
      if (*end <= 0) {
        if (!queue_withdrawals_page(commands, group_id, peer, now)) return;
        continue;
      }
      const auto since = core::from_second_on(*end);
      // Another member met a moment ago may page the group already: this one waits its turn.
      if (relay && !relay->take(group_id, peer, since, clock())) continue;
      spdlog::debug("[SYNC] {} vuelve a estar con este nodo: se le pide {} desde after_ts={}", peer.to_base58(),
                    first_chars(group_id), since);
      auto sender = commands;
      command::RequestHistory asked{command::HistoryToSaver{}, group_id, peer, static_cast<std::uint64_t>(since)};
      if (!sender.try_send(SwarmCommand{std::move(asked)})) {
        spdlog::warn("[SYNC] cola de comandos llena: sin pedir a {} lo que falte de {}", peer.to_base58(),
                     first_chars(group_id));
        // Its turn ends unasked: whoever waits for it is asked instead.
        if (relay) {
          ask_catch_up_turns(*relay, commands,
                             relay->moved(group_id, peer, CatchUpRelay::Step::NotHad, since, clock()), clock());
        }
        return;
      }
    }
  });
}

}  // namespace corvetail::app::swarm_task
