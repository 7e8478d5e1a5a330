#include "app/swarm_task/history/withdrawal_asks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/swarm_task/signals/signal_members_book.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/store/groups.hpp"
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
  if (!asked_.contains(key) && asked_.size() >= kKept) {
    asked_.erase(std::min_element(asked_.begin(), asked_.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  asked_[std::move(key)] = now;
}

void WithdrawalAsks::ask_member(const SwarmTaskContext& context, const p2p::PeerId& peer) {
  if (!context.store || !context.commands) return;
  auto groups = core::list_all_groups(*context.store);
  if (!groups) return;
  const auto book = node_member_book(context);
  const auto now = context.now_seconds();
  for (const auto& group : *groups) {
    // A pair is looked at once a while, member or not: a stranger that connects again and again
    // costs the store a read a group and a while. A private chat's rows are withdrawn by the
    // chat's own rules, never through a page.
    if (!due(group.id, peer, now)) continue;
    note(group.id, peer, now);
    if (core::names_private_chat_or_unknown(*context.store, group.id) ||
        !core::SignalMembers(*context.store, group.id, book).counts(peer.to_bytes())) {
      continue;
    }
    auto [reply, ignored] = p2p::oneshot<HistoryAnswer>();
    command::RequestHistory asked{command::HistoryToReply{std::move(reply)}, group.id, peer,
                                  static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0))};
    auto commands = *context.commands;
    if (!commands.try_send(SwarmCommand{std::move(asked)})) {
      spdlog::warn("[SYNC] cola de comandos llena: sin pedir a {} las retiradas de {}", peer.to_base58(),
                   first_chars(group.id));
      return;
    }
  }
}

}  // namespace corvetail::app::swarm_task
