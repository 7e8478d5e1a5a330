/*
 * Turns the handles of the network task into a list of named slots, each empty or holding a
 * function that spawns one detached task. Whether a slot is filled is decided while the list is
 * built, but its task is made only when the slot's function is called. The closures therefore keep
 * copies of what they need, while the store, the digest peer set and the connection status stay
 * shared between tasks through pointers. Three helpers assemble the larger argument sets for the
 * firewall, nostr and health report tasks.
 */
#include "app/network_task/network_task_slots.hpp"

#include "app/firewall/firewall_rule.hpp"
#include "app/group_tasks/group_card_republish.hpp"
#include "app/group_tasks/group_meta_sweep.hpp"
#include "app/group_tasks/group_thumb_reconcile.hpp"
#include "app/media_digest/media_digest_pass.hpp"
#include "app/network_queues/queue_command.hpp"
#include "app/nostr/nostr_client_task.hpp"
#include "app/periodic_tasks/health_report.hpp"
#include "app/periodic_tasks/provider_announce.hpp"
#include "app/periodic_tasks/reachability_verdict.hpp"
#include "app/periodic_tasks/reputation_task.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/runtime/http_get.hpp"
#include "app/thumbnails/thumb_prewarm.hpp"
#include "core/store/media_cids.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {
namespace {

/// A slot that spawns what `make` gives, detached, when `ready`; else an empty slot.
template <class Make>
TaskSlot slot(std::string_view name, asio::io_context& io, bool ready, Make make) {
  // The name stays on an empty slot, so a task that can't run still keeps its place in the list.
  if (!ready) return TaskSlot{name, {}};
  // `make` runs inside the slot's function, not here, so its arguments are evaluated at start
  // time. `io` is held by reference and must outlive the slot.
  return TaskSlot{name, [&io, make = std::move(make)] { p2p::spawn(io, p2p::boxed(make())); }};
}

// Not a coroutine itself: it gathers the inputs and hands back the inner task. It reads `state`
// unconditionally, so its slot requires one.
p2p::Task<void> firewall_task(const AppState& state, core::SqliteStorePtr store, EmitEvent emit) {
  return firewall::ensure_firewall_rule({std::move(emit), state.connection_status, std::move(store), state.firewall_consent,
                                         firewall::system_firewall_platform(),
                                         [](std::function<bool()> job) { return on_blocking_pool<bool>(std::move(job), false); },
                                         [] { return core::store_now_seconds(); }});
}

p2p::Task<void> nostr_client_task(asio::io_context& io, const AppState& state, core::SqliteStorePtr store,
                                  const std::filesystem::path& account, EmitEvent emit, HttpGetOptions http) {
  // The slot asks for an account folder, not for a running account, so `own` may be null;
  // discovery then gets an empty peer id.
  const auto own = state.account->running();
  nostr::DiscoveryContext discovery{state,
                                    emit,
                                    state.connection_status,
                                    state.nostr.status,
                                    own ? own->peer_id.to_base58() : std::string(),
                                    account,
                                    state.discovery,
                                    nostr::network_checks(state.timers, std::move(http), state.relay_memory),
                                    [] { return core::store_now_seconds(); },
                                    [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); }};
  // The store may be missing here, since the slot doesn't require one; the built-in relays serve
  // then. This has to come before the return below, which moves `store` away.
  auto relays = store ? nostr::configured_relays(*store) : nostr::built_in_relays();
  return nostr::run_nostr_client(
      {std::move(discovery), state.nostr, std::move(relays), std::move(store), nostr::relay_pool_factory(state.timers)});
}

/// The health report over the node's own state: its store, the hash table through the network
/// task, and the digest peers the media digest asks too.
HealthReportParts health_report_parts(std::shared_ptr<p2p::TimerSource> timers, const AppState& state,
                                      core::SqliteStorePtr store, std::shared_ptr<SharedPeerSet> digest_peers,
                                      EmitEvent emit) {
  HealthReportParts parts;
  parts.timers = std::move(timers);
  // Captures a copy of the whole state, because the closure is called after the `state` reference
  // of this function may have ended.
  parts.connected_peers = [state] { return state.connected_peers(); };
  parts.media_cids = [store] {
    // The listing runs on the blocking pool, with the inner closure holding its own share of the
    // store. A failed listing becomes an empty list, so the report can't tell it from a store
    // without media.
    return on_blocking_pool<std::vector<std::string>>(
        [store] { return core::list_all_media_cids(*store).value_or(std::vector<std::string>{}); }, {});
  };
  parts.find_providers = [state](std::string cid) { return state.find_media_providers(std::move(cid)); };
  // Takes only the command sender: pins are requested by queueing a command for the network loop
  // rather than by touching it directly.
  parts.smart_pin = [tx = state.swarm_tx](std::vector<core::PinRequest> pins) {
    return queue_command(tx, SwarmCommand{command::SmartPin{std::move(pins)}});
  };
  parts.digest_peers = std::move(digest_peers);
  parts.health = state.media_health;
  // Dereferenced without a test, so the account must be running when the slot starts, not only
  // when the list was built.
  parts.own_peer = state.account->running()->network_peer();
  parts.emit = std::move(emit);
  parts.now_seconds = [] { return core::store_now_seconds(); };
  return parts;
}

}  // namespace

std::vector<TaskSlot> network_task_slots(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                         const std::filesystem::path& account, const NetworkTaskHandles& handles) {
  const EmitEvent emit = handles.emit ? handles.emit : [](std::string_view, const std::string&) {};
  const auto& state = handles.state;
  // Read once: a store put into the cell after this call fills no slot of this list.
  const auto store = state ? state->store_cell->get() : nullptr;
  const bool has_account = !account.empty();
  // The verdict goes where the interface reads the connection status; without an application
  // state nobody reads it.
  const auto connection_status = state ? state->connection_status : std::make_shared<swarm_task::ConnectionStatus>();
  // Nobody adds peers of its own to the digest yet; the health report reads the same set.
  const auto digest_peers = std::make_shared<SharedPeerSet>();
  // The order of the tests matters: `state` is dereferenced only once it is known to be set.
  const bool running = state && store && state->account->running();
  // `[=]` copies the objects behind the references `state` and `handles`, so the closures don't
  // depend on the caller's handles staying alive. For example, with an account folder but no
  // state, the node list check, the reachability verdict and the attestations feed are filled,
  // plus the peer count feed if `peer_count` is set; the others stay empty.
  return {
      slot("startup_node_list_check", io, has_account,
           [=] {
             // Needs only the account folder, so the state may be absent; the relay memory is then
             // passed as null.
             return startup_node_list_check(timers, account, handles.alive_nerves,
                                            state ? state->relay_memory : nullptr, emit, handles.http);
           }),
      slot("reachability_verdict_task", io, true,
           [=] { return reachability_verdict_task(timers, connection_status, emit); }),
      slot("media_digest_tick", io, running,
           [=] { return media_digest_tick(*state, store, digest_peers, state->account->running()->peer_id); }),
      slot("ensure_firewall_rule", io, state && store, [=] { return firewall_task(*state, store, emit); }),
      slot("nostr_client_task", io, state && has_account,
           [=, &io] { return nostr_client_task(io, *state, store, account, emit, handles.http); }),
      slot("dht_card_republish_task", io, state && store, [=] { return dht_card_republish_task(*state, store); }),
      slot("group_meta_sweep", io, state && store, [=] { return group_meta_sweep(*state, store, emit); }),
      slot("provider_announce_task", io, state && store && has_account, [=] {
        // Each cid to announce leaves as a `StartProviding` command on the swarm queue, so this
        // task needs the sender and not the whole state.
        return provider_announce_task(timers, store, account, [tx = state->swarm_tx](std::string cid) {
          return queue_command(tx, SwarmCommand{command::StartProviding{std::move(cid)}});
        });
      }),
      slot("health_report_task", io, running,
           [=] { return health_report_task(health_report_parts(timers, *state, store, digest_peers, emit)); }),
      slot("membership_announce_task", io, state && store,
           [=] { return membership_announce_task(timers, store, state->swarm_tx); }),
      slot("card_republish_task", io, state && store, [=] { return card_republish_task(*state, store); }),
      slot("member_count_task", io, state && store && handles.find_people,
           [=] { return member_count_task(*state, store, state->member_count_cache, handles.find_people, emit); }),
      slot("thumb_prewarm_task", io, state && store, [=] {
        // The callback takes its own copies of the state, out of the optional, and of the store,
        // so it stays valid apart from the closure that makes it.
        return thumb_prewarm_task(timers, store, [state = *state, store](std::string group_id) {
          return reconcile_group_thumbs(state, store, std::move(group_id), "prewarm", system_unix_seconds);
        });
      }),
      slot("reputation_task", io, state && store,
           [=] { return reputation_task(timers, store, emit, [] { return core::store_now_seconds(); }); }),
      slot("peers_changed_feed", io, static_cast<bool>(handles.peer_count),
           [=] { return peers_changed_feed(timers, handles.peers_dirty, handles.peer_count, emit); }),
      slot("attestations_batch_feed", io, true,
           [=] { return attestations_batch_feed(timers, handles.attestations, emit); }),
      slot("public_ip_task", io, state && store, [=] {
        // The service list is read from the store once, when the slot starts and before the task
        // is spawned.
        return public_ip_task(timers, public_ip_services(*store), handles.http, handles.public_address,
                              state->swarm_tx);
      }),
  };
}

}  // namespace corvetail::app
