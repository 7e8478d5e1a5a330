/*
 * Asks for group history in background coroutines, either from the known Nerve nodes or from the
 * group's own members. The two Nerve routes wait out their delay, copy the node set and send one
 * request per node through `ask_each`. The members' route queues a single command and leaves the
 * asking to the network task. The spawn functions hand these coroutines to the state's group
 * launcher under a name, so their callers do not wait for the requests.
 */
#include "app/group_tasks/group_catch_up_tasks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/network_queues/queue_command.hpp"
#include "app/program/log_text.hpp"
#include "core/history/backfill_run.hpp"

namespace corvetail::app {
namespace {

/// One request after another, each waiting for room; a closed queue loses the rest silently.
p2p::Task<void> ask_each(AppState state, std::string group_id, std::vector<p2p::PeerId> nerves, std::int64_t after_ts) {
  // The request takes an unsigned time: unclamped, -1 would become 18446744073709551615, a time
  // later than any row, instead of 0.
  const auto since = static_cast<std::uint64_t>(std::max<std::int64_t>(after_ts, 0));
  for (const auto& nerve : nerves) {
    auto sent = state.request_history(group_id, nerve, since);
    co_await std::move(sent);
  }
}

}  // namespace

std::int64_t system_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 reads as 0, never as a negative time.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// State and ticket are taken by value because the coroutine suspends and can outlive its caller's
// arguments.
p2p::Task<void> catch_up_on_peer_arrival(AppState state, core::RecheckTicket ticket, UnixClock now) {
  co_await state.timers->sleep(ticket.delay);
  // Taken only after the sleep, so a ticket that stopped being current meanwhile ends here with no
  // request sent.
  const auto after_ts = state.live_recheck->take_ticket(ticket);
  if (!after_ts) co_return;
  auto nerves = state.nerve_peer_ids->snapshot();
  if (nerves.empty()) {
    spdlog::info("[SYNC] Repaso al llegar un par: grupo {} sin nodos ahora; lo pedirá el que se identifique",
                 short_id(ticket.group_id));
    co_return;
  }
  // Reached only when there is a node to ask; the empty case above leaves the group unmarked. It
  // comes before the sends, which may wait for room.
  state.live_recheck->mark_seen(ticket.group_id, now());
  spdlog::info("[SYNC] Repaso al llegar un par: grupo {} after_ts={} a {} nerve(s)", short_id(ticket.group_id),
               *after_ts, nerves.size());
  auto asking = ask_each(state, ticket.group_id, std::move(nerves), *after_ts);
  co_await std::move(asking);
}

p2p::Task<void> request_history_from_nerves(AppState state, std::string group_id, std::int64_t after_ts,
                                            p2p::Duration delay, std::string label) {
  if (delay != p2p::Duration::zero()) co_await state.timers->sleep(delay);
  // Copied after the delay, so nodes that became known during it are asked too.
  auto nerves = state.nerve_peer_ids->snapshot();
  if (nerves.empty()) co_return;
  spdlog::info("[SYNC] {}: grupo {} after_ts={} a {} nerve(s)", label, short_id(group_id), after_ts, nerves.size());
  auto asking = ask_each(state, std::move(group_id), std::move(nerves), after_ts);
  co_await std::move(asking);
}

// From the newest second held, that second included: a row of the same second as the newest one
// stored is not passed over.
p2p::Task<void> request_history_from_members(AppState state, std::string group_id, std::int64_t after_ts,
                                             std::vector<p2p::PeerId> members) {
  const auto since = static_cast<std::uint64_t>(core::from_second_on(after_ts));
  // One command carries the whole list, and an empty `members` is queued all the same.
  auto queued = queue_command(
      state.swarm_tx, SwarmCommand{command::RequestHistoryFromMembers{std::move(group_id), since, std::move(members)}});
  co_await std::move(queued);
}

void spawn_member_history_request(const AppState& state, std::string group_id, std::int64_t after_ts,
                                  std::vector<p2p::PeerId> members) {
  state.groups->launch(
      p2p::boxed(request_history_from_members(state, std::move(group_id), after_ts, std::move(members))),
      "request_history_from_members");
}

void spawn_catch_up_on_peer_arrival(const AppState& state, core::RecheckTicket ticket) {
  state.groups->launch(p2p::boxed(catch_up_on_peer_arrival(state, std::move(ticket), system_unix_seconds)),
                       "catch_up_on_peer_arrival");
}

// The delay runs inside the launched task and does not hold up the caller.
void spawn_nerve_history_request(const AppState& state, std::string group_id, std::int64_t after_ts,
                                 p2p::Duration delay, std::string label) {
  state.groups->launch(
      p2p::boxed(request_history_from_nerves(state, std::move(group_id), after_ts, delay, std::move(label))),
      "request_history_from_nerves");
}

}  // namespace corvetail::app
