#include "app/network_task/network_task_slots.hpp"

#include "app/group_tasks/group_card_republish.hpp"
#include "app/group_tasks/group_meta_sweep.hpp"
#include "app/group_tasks/group_thumb_reconcile.hpp"
#include "app/media_digest/media_digest_pass.hpp"
#include "app/network_task/queue_command.hpp"
#include "app/periodic_tasks/provider_announce.hpp"
#include "app/periodic_tasks/reachability_verdict.hpp"
#include "app/periodic_tasks/reputation_task.hpp"
#include "app/thumbnails/thumb_prewarm.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {
namespace {

/// A slot that spawns what `make` gives, detached, when `ready`; else an empty slot.
template <class Make>
TaskSlot slot(std::string_view name, asio::io_context& io, bool ready, Make make) {
  if (!ready) return TaskSlot{name, {}};
  return TaskSlot{name, [&io, make = std::move(make)] { p2p::spawn(io, p2p::boxed(make())); }};
}

}  // namespace

std::vector<TaskSlot> network_task_slots(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                         const std::filesystem::path& account, const NetworkTaskHandles& handles) {
  const EmitEvent emit = handles.emit ? handles.emit : [](std::string_view, const std::string&) {};
  const auto& state = handles.state;
  const auto store = state ? state->store_cell->get() : nullptr;
  const bool has_account = !account.empty();
  // The verdict goes where the interface reads the connection status; without an application
  // state nobody reads it.
  const auto connection_status = state ? state->connection_status : std::make_shared<swarm_task::ConnectionStatus>();
  return {
      slot("startup_node_list_check", io, has_account,
           [=] { return startup_node_list_check(timers, account, handles.alive_nerves, emit, handles.http); }),
      slot("reachability_verdict_task", io, true,
           [=] { return reachability_verdict_task(timers, connection_status, emit); }),
      // Nobody adds peers of its own to the digest yet: the connected peers are asked.
      slot("media_digest_tick", io, state && store && state->account->running(), [=] {
        return media_digest_tick(*state, store, std::make_shared<SharedPeerSet>(), state->account->running()->peer_id);
      }),
      {"ensure_firewall_rule", {}},
      {"nostr_client_task", {}},
      slot("dht_card_republish_task", io, state && store, [=] { return dht_card_republish_task(*state, store); }),
      slot("group_meta_sweep", io, state && store, [=] { return group_meta_sweep(*state, store, emit); }),
      slot("provider_announce_task", io, state && store && has_account, [=] {
        return provider_announce_task(timers, store, account, [tx = state->swarm_tx](std::string cid) {
          return queue_command(tx, SwarmCommand{command::StartProviding{std::move(cid)}});
        });
      }),
      {"health_report_task", {}},
      slot("membership_announce_task", io, state && store,
           [=] { return membership_announce_task(timers, store, state->swarm_tx); }),
      slot("card_republish_task", io, state && store, [=] { return card_republish_task(*state, store); }),
      slot("member_count_task", io, state && store && handles.count_recent,
           [=] { return member_count_task(*state, store, state->member_count_cache, handles.count_recent, emit); }),
      slot("thumb_prewarm_task", io, state && store, [=] {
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
        return public_ip_task(timers, public_ip_services(*store), handles.http, handles.public_address,
                              state->swarm_tx);
      }),
  };
}

}  // namespace corvetail::app
