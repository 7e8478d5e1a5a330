#include "app/network_task/network_task.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <mutex>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/peer_connection.hpp"
#include "app/media_digest/digest_queries.hpp"
#include "app/media_digest/digest_serving.hpp"
#include "app/media_fetch/nerve_fetch.hpp"
#include "app/media_fetch/node_derived_host.hpp"
#include "app/network_task/loop_hang_hook.hpp"
#include "app/network_task/network_watchdog.hpp"
#include "app/network_task/recently_obtained.hpp"
#include "app/network_task/swarm_event_label.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "app/swarm_task/connections/connection_commands.hpp"
#include "app/swarm_task/connections/peer_capabilities.hpp"
#include "app/swarm_task/connections/peer_event_dispatch.hpp"
#include "app/swarm_task/connections/relay_watch.hpp"
#include "app/swarm_task/discovery/archive_exchanges.hpp"
#include "app/swarm_task/discovery/kad_commands.hpp"
#include "app/swarm_task/discovery/kad_record_lookups.hpp"
#include "app/swarm_task/discovery/public_address_record.hpp"
#include "app/swarm_task/members/conversation_holders.hpp"
#include "app/swarm_task/history/history_host.hpp"
#include "app/swarm_task/history/history_setup.hpp"
#include "app/swarm_task/members/member_history.hpp"
#include "app/swarm_task/members/member_return_asks.hpp"
#include "app/swarm_task/members/mesh_entry_asks.hpp"
#include "app/swarm_task/signals/unvouched_withdrawals.hpp"
#include "app/swarm_task/history/nerve_catch_up.hpp"
#include "app/swarm_task/history/recon_requests.hpp"
#include "app/downloads/lethe/ingest_attestation.hpp"
#include "app/downloads/lethe/lethe_bootstrap_scan.hpp"
#include "app/downloads/lethe/lethe_eviction.hpp"
#include "app/downloads/lethe/lethe_ingest.hpp"
#include "app/downloads/lethe/lethe_fragment_source.hpp"
#include "app/downloads/lethe/lethe_shard_listing.hpp"
#include "app/downloads/lethe/lethe_sync.hpp"
#include "app/swarm_task/lethe/lethe_queries.hpp"
#include "app/swarm_task/main_swarm_port.hpp"
#include "app/swarm_task/media_v1/media_v1_exchange.hpp"
#include "app/swarm_task/media_v2/main_media_v2_port.hpp"
#include "app/swarm_task/messages/gossip_commands.hpp"
#include "app/swarm_task/messages/gossip_events.hpp"
#include "app/swarm_task/held/held_asks.hpp"
#include "app/swarm_task/held/held_peers.hpp"
#include "app/swarm_task/messages/live_members.hpp"
#include "app/swarm_task/serving/held_serving.hpp"
#include "app/swarm_task/serving/own_device_serving.hpp"
#include "app/swarm_task/serving/store_serving.hpp"
#include "app/swarm_task/thumbs/page_thumb_requests.hpp"
#include "app/swarm_task/thumbs/thumb_batches.hpp"
#include "app/swarm_task/thumbs/thumb_fallback_fetch.hpp"
#include "app/upnp/port_mapping.hpp"
#include "core/history/history_settings.hpp"
#include "core/identity/topics.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app {
namespace {

// What no part of the loop takes. A command whose part does not run in this loop (a loop
// without a store has no media, history or thumbnail exchange) is dropped; a dropped command
// closes its reply, so whoever asked sees "Network task dropped" instead of waiting.
void drop_swarm_command(const SwarmCommand& command) {
  spdlog::debug("[LOOP] command {} dropped: its part does not run in this loop", command.value.index());
}

// The events the node does not act on: the relay server's, identify's other than a peer
// identified, Nerve sync, incoming connections, expired listen addresses, listener errors, the
// external-address events other than a confirmation, and in a loop without a store the
// exchanges that need one.
void ignore_swarm_event(std::string_view label) { spdlog::trace("[LOOP] event {} needs no handling", label); }

// The dial's outcome reaches the loop as a swarm event; the line is written either way.
void dial_text(MainSwarm& swarm, const std::string& text, std::string_view kind) {
  auto address = p2p::Multiaddr::parse(text);
  if (!address) return;
  (void)swarm.dial(std::move(*address));
  spdlog::info("Dialing saved {}: {}", kind, text);
}

/// A busy registry is not waited for: the peer counts as not one of its nodes this once.
bool is_lethe(swarm_task::LetheRegistry& registry, const p2p::PeerId& peer) {
  bool found = false;
  (void)registry.try_use([&](swarm_task::LetheRegistry& locked) { found = locked.contains(peer); });
  return found;
}

class MainLoopSwarm final : public LoopSwarm {
 public:
  MainLoopSwarm(MainSwarm& swarm, std::shared_ptr<p2p::TimerSource> timers,
                std::shared_ptr<swarm_task::SwarmTaskContext> context, LoopSwarmCells cells)
      : swarm_(swarm),
        timers_(std::move(timers)),
        context_(context ? std::move(context) : std::make_shared<swarm_task::SwarmTaskContext>()),
        public_address_(cells.public_address ? std::move(cells.public_address) : std::make_shared<PublicAddress>()),
        connected_(cells.connected_peers ? std::move(cells.connected_peers) : std::make_shared<ConnectedPeers>()),
        gossip_(swarm_task::gossip_port_of(swarm.behaviour().gossipsub())),
        port_(swarm_task::swarm_port_of(swarm)),
        media_v2_port_(swarm_task::media_v2_port_of(swarm)) {
    auto& env = peers_.env;
    env.timers = timers_;
    if (cells.spawn) env.spawn = std::move(cells.spawn);
    env.events = context_->events;
    env.data_folder = context_->data_folder;
    env.commands = context_->commands;
    env.unix_now = context_->now_seconds;
    if (cells.alive_nerves) env.alive_nerves = std::move(cells.alive_nerves);
    env.relay_memory = std::move(cells.relay_memory);
    if (cells.peer_connected) env.peer_connected = std::move(cells.peer_connected);
    // A member met again may hold withdrawals this node missed while either was away.
    env.peer_identified = [this](const p2p::PeerId& peer) { context_->withdrawal_asks->ask_member(*context_, peer); };
    if (cells.connection_status) peers_.connection_status = std::move(cells.connection_status);
    recognise_own_devices();
    if (cells.nerve_registry) peers_.nerve_registry = std::move(cells.nerve_registry);
    if (cells.nerve_list) peers_.nerve_list = std::move(cells.nerve_list);
    open_group_ = cells.open_group;
    sync_tracker_ = cells.sync_tracker;
    if (context_->store) catch_up_from_nerves(std::move(cells.open_group));
    if (cells.siblings) peers_.siblings = std::move(cells.siblings);
    if (cells.lethe_registry) peers_.lethe_registry = std::move(cells.lethe_registry);
    if (cells.dead_peers) peers_.peer_health = std::move(cells.dead_peers);
    if (!context_->group_people) {
      context_->group_people = swarm_task::GroupPeopleBook::over(context_->store, context_->spawn,
                                                                 swarm_.local_peer_id(), context_->now_seconds, timers_);
      // The peers identified while the store was read are asked once it is.
      context_->group_people->on_loaded([context = std::weak_ptr(context_)] {
        if (auto held = context.lock()) held->withdrawal_asks->book_loaded(*held);
      });
      context_->group_people->load_all(timers_->now());
    }
    // Someone who left may show itself back by its proof: the member count hears of each.
    context_->group_people->on_proved([context = std::weak_ptr(context_)](const std::string& group_id,
                                                                          const p2p::PeerId& peer) {
      if (auto held = context.lock(); held && held->member_proof_checked) held->member_proof_checked(group_id, peer);
    });
    if (sync_tracker_) sync_tracker_->hold_by(swarm_task::conversation_holder_test(*context_), timers_->now());
    context_->live_outbox->count_members_with(
        swarm_task::live_member_test(*context_, [timers = timers_] { return timers->now(); }));
    start_held_exchange(cells);
    if (context_->store) start_history_exchange(cells.foreground, cells.metered, cells.sync_tracker, cells.loop_events);
    peers_.note_public_address = [this](const std::string& ip, const p2p::Multiaddr& listen_address) {
      swarm_task::note_public_address(*port_, ip, listen_address);
    };
    peers_.start_port_mapping = [this](std::uint16_t tcp, std::uint16_t udp) {
      peers_.env.spawn(run_upnp_mapping(
          {tcp, udp, swarm_.local_peer_id(), peers_.connection_status, context_->commands, timers_, {}}));
    };
    publish_derived_exclusions();
    if (context_->store) start_media_v1(cells);
    if (context_->store) start_thumb_batches(cells);
    start_media_digest();
    start_lethe_ingest();
    start_lethe_queries();
    if (cells.loop_events) serve_media_v2(*cells.loop_events, cells.chunk_ledger);
    if (history_ && cells.loop_events) start_history_saver(std::move(*cells.loop_events));
  }

  p2p::Poll<LoopSwarmEvent> poll_event(p2p::Context& cx) override {
    auto polled = swarm_.poll(cx);
    if (polled.is_pending()) return p2p::pending;
    auto event = std::make_shared<MainSwarm::Event>(polled.take());
    const auto label = swarm_event_label(*event);
    std::optional<p2p::Multiaddr> new_listen_address;
    if (auto* listening = event->get<MainSwarm::Event::NewListenAddr>()) new_listen_address = listening->address;
    note_connections(*event);
    return LoopSwarmEvent{label, std::move(new_listen_address), [this, event, label] { handle(*event, label); }};
  }
  void handle_command(SwarmCommand command) override {
    if (auto* asked = std::get_if<command::GetListenAddresses>(&command.value)) return answer_listen_addresses(*asked);
    if (auto* query = std::get_if<command::KadQuery>(&command.value)) {
      return record_lookups_.start(swarm_.behaviour().kademlia(), std::move(*query));
    }
    if (auto* mapped = std::get_if<command::AddExternalAddress>(&command.value)) {
      spdlog::info("[UPnP] Registering external address: {}", mapped->address.to_string());
      return port_->add_external_address(mapped->address);
    }
    if (auto* asked = std::get_if<command::GetConnectedPeers>(&command.value)) {
      return (void)asked->reply.send(connected_->list());
    }
    if (auto* asked = std::get_if<command::StartHistoryBackfill>(&command.value)) return start_backfill(*asked);
    if (std::holds_alternative<command::StartLethePasses>(command.value)) return start_lethe_passes();
    if (auto* asked = std::get_if<command::RequestMediaFromAll>(&command.value); asked && media_v1_) {
      return media_v1_->request_from_all(*asked);
    }
    if (auto* asked = std::get_if<command::RequestMediaFromPeer>(&command.value); asked && media_v1_) {
      return media_v1_->request_from_peer(*asked);
    }
    if (auto* asked = std::get_if<command::RequestMediaTracked>(&command.value); asked && media_v1_) {
      return media_v1_->request_tracked(std::move(*asked));
    }
    if (auto* asked = std::get_if<command::RequestPageThumbs>(&command.value); asked && thumb_batches_) {
      return thumb_batches_->send_page(std::move(*asked));
    }
    if (auto* asked = std::get_if<command::QueryMediaDigest>(&command.value)) return query_media_digest(std::move(*asked));
    if (lethe_queries_.handle_command(command, swarm_.behaviour().lethe_query())) return;
    if (auto* asked = std::get_if<command::ReplQuery>(&command.value)) {
      return replica_queries_.send(std::move(*asked), swarm_.behaviour().repl_query());
    }
    if (auto* asked = std::get_if<command::SmartPin>(&command.value)) {
      return (void)swarm_task::send_smart_pins(*asked, swarm_.behaviour().pin_request(), *peers_.nerve_peers,
                                               connected_->list());
    }
    if (auto* asked = std::get_if<command::RequestMediaChunk>(&command.value)) {
      return media_v2_.request_meta(std::move(*asked), *media_v2_port_);
    }
    if (auto* asked = std::get_if<command::RequestChunkRange>(&command.value)) {
      return media_v2_.request_range(std::move(*asked), *media_v2_port_, timers_->now());
    }
    if (auto* asked = std::get_if<command::ReconExchange>(&command.value)) {
      const bool connected = swarm_.is_connected(asked->peer);
      return recon_requests_.send_round(std::move(*asked), swarm_.behaviour().recon(), connected);
    }
    if (auto* asked = std::get_if<command::ReconRequest>(&command.value)) {
      const bool connected = swarm_.is_connected(asked->peer);
      return recon_requests_.send_fetch(std::move(*asked), swarm_.behaviour().recon(), connected);
    }
    if (auto* asked = std::get_if<command::RequestHistoryFromMembers>(&command.value); asked && history_) {
      return ask_members(*asked);
    }
    if (auto* asked = std::get_if<command::RequestHistory>(&command.value); asked && history_) {
      return history_->request_history(std::move(*asked), swarm_.behaviour().history_sync());
    }
    if (auto* members = std::get_if<command::FindGroupMembers>(&command.value)) {
      // On the topic now, or heard on it since the start: a member who went on to another
      // group or a private chat left the topic, not the group.
      auto subscribed = gossip_->topic_peers(core::group_topic(members->group_id));
      const auto heard = context_->group_subscribers->heard_on(members->group_id);
      subscribed.insert(subscribed.end(), heard.begin(), heard.end());
      return swarm_task::find_group_members(*members, subscribed, *port_, peers_);
    }
    // A group the node announces itself a member of or subscribes to is one it holds now, created
    // or joined since the book was read: it is read before its members ask.
    if (auto* announced = std::get_if<command::StartProvidingGroup>(&command.value)) {
      context_->group_people->load(announced->group_id, timers_->now());
    } else if (auto* subscription = std::get_if<command::Subscribe>(&command.value)) {
      if (auto group_id = core::group_id_from_topic(subscription->topic)) {
        context_->group_people->load(*group_id, timers_->now());
      }
    }
    if (swarm_task::handle_connection_command(command, *port_, peers_, timers_->now())) return;
    if (swarm_task::handle_kad_command(command, *port_, peers_, timers_->now())) return;
    if (!swarm_task::handle_gossip_command(command, *gossip_, *context_->live_outbox)) {
      return drop_swarm_command(command);
    }
    // Joining a topic makes its mesh at once; the open group's is watched from that moment.
    if (mesh_asks_ && std::holds_alternative<command::Subscribe>(command.value)) mesh_asks_->look(timers_->now());
    ask_held_soon();
  }
  void note_public_ip(const std::string& ip) override {
    std::lock_guard lock(*peers_.public_ip_mutex);
    *peers_.public_ip = ip;
  }
  void note_public_address(const std::string& ip, const p2p::Multiaddr& listen_address) override {
    swarm_task::note_public_address(*port_, ip, listen_address);
  }
  void handle_loop_event(NetLoopEvent event) override {
    if (auto* obtained = std::get_if<loop_event::MediaObtained>(&event.value)) {
      recently_obtained_.insert(obtained->cid, timers_->now());
    } else if (auto* miss = std::get_if<loop_event::HolderMiss>(&event.value); miss && media_v1_) {
      media_v1_->note_holder_miss(miss->cid, miss->peer);
    } else if (auto* saved = std::get_if<loop_event::HistoryPageSaved>(&event.value); saved && history_) {
      history_->take_saved(std::move(saved->page));
      drive_history();
    } else if (std::holds_alternative<loop_event::HistoryWake>(event.value)) {
      drive_history();
    } else if (auto* reply = std::get_if<loop_event::MediaV2Reply>(&event.value)) {
      media_v2_.answer(std::move(*reply), *media_v2_port_, timers_->now());
    } else if (std::holds_alternative<loop_event::HeldAsksDue>(event.value)) {
      held_asks_->tick(*gossip_, timers_->now());
    }
  }
  void maintain() override {
    // Copy tests whose time is up end first, so that what they held goes out in this tick.
    media_v2_.tick(timers_->now());
    if (media_v1_) media_v1_->tick();
    swarm_task::prune_duplicate_connections(scope());
    swarm_task::serve_live_members(*gossip_, *context_->live_outbox);
    held_asks_->tick(*gossip_, timers_->now());
    if (mesh_asks_) mesh_asks_->look(timers_->now());
    // Who holds a conversation changes without a connection coming or going: the store's
    // readings of its people land, a member proves the key, a device's certificate names its
    // account. The sync state follows within a tick.
    if (sync_tracker_) sync_tracker_->recheck_holders(timers_->now());
    drive_history();
  }
  void watch_relays() override { swarm_task::run_relay_watch(*port_, peers_.relay_listeners); }

 private:
  /// The account's other devices are told by the certificates peers announce.
  void recognise_own_devices() {
    peers_.is_sibling_device = context_->is_sibling_device;
    auto own = p2p::PeerId::from_bytes(context_->own_peer_id);
    if (!own) return;
    // Start-up hands in the registry the member counts read; a loop without one keeps its own.
    if (!context_->device_registry) {
      context_->device_registry = std::make_shared<swarm_task::SharedDeviceRegistry>(*own);
    }
    peers_.device_registry = context_->device_registry;
    peers_.is_sibling_device = swarm_task::own_device_test(peers_.device_registry, *own, context_->now_seconds,
                                                           context_->is_sibling_device);
    // The history exchange, its saver and the gossip intake read the context: they ask the
    // registry too, or a device of the account with a key of its own counts as a stranger there.
    context_->is_sibling_device = peers_.is_sibling_device;
  }

  // Admitted requests are served on the blocking pool; their replies come back as loop events.
  void serve_media_v2(NetLoopEventSender loop_events, std::shared_ptr<downloads::ChunkLedger> ledger) {
    swarm_task::MediaV2ServeParts parts{context_->store, context_->data_folder, context_->content_filter,
                                        context_->media_serve_gate, context_->lethe.hits_today, context_->spawn};
    media_v2_ = swarm_task::MediaV2Exchange(
        {context_->media_peer_activity,
         [parts = std::move(parts), loop_events = std::move(loop_events),
          timers = timers_](swarm_task::MediaV2ServeJob job) {
           auto held = std::make_shared<swarm_task::MediaV2ServeJob>(std::move(job));
           parts.spawn([parts, loop_events, timers, held] {
             swarm_task::run_media_v2_serving(parts, std::move(*held), loop_events, timers);
           });
         },
         ledger ? std::move(ledger) : std::make_shared<downloads::ChunkLedger>(timers_->now()), media_rate_window_,
         context_->network_uploads});
  }

  void catch_up_from_nerves(std::function<std::optional<std::string>()> open_group) {
    swarm_task::NerveCatchUp parts;
    parts.store = context_->store;
    if (open_group) parts.open_group = std::move(open_group);
    parts.live_recheck = context_->live_recheck;
    parts.backfills = context_->backfills;
    parts.commands = context_->commands;
    parts.unix_now = context_->now_seconds;
    parts.wake_horizon = context_->wake_horizon;
    peers_.nerve_catch_up = [parts = std::move(parts)](const p2p::PeerId& nerve, bool is_new) {
      swarm_task::catch_up_from_nerve(parts, nerve, is_new);
    };
  }

  /// Kept as the swarm reports connections, before any handler sees the event.
  void note_connections(const MainSwarm::Event& event) {
    if (const auto* up = std::get_if<MainSwarm::Event::ConnectionEstablished>(&event.value)) {
      connected_->connected(up->peer_id);
      if (media_v1_) media_v1_->peer_back(up->peer_id);
      if (return_asks_) return_asks_->connected(up->peer_id, timers_->now());
      held_asks_->peer_back(std::nullopt, up->peer_id, timers_->now());
    }
    const auto* down = std::get_if<MainSwarm::Event::ConnectionClosed>(&event.value);
    if (down && down->num_established == 0) {
      connected_->disconnected(down->peer_id);
      if (sync_tracker_) sync_tracker_->note_sync_peer(down->peer_id, false, timers_->now());
      if (media_v1_) media_v1_->peer_gone(down->peer_id);
      if (history_) history_->peer_gone(down->peer_id);
      if (return_asks_) return_asks_->gone(down->peer_id);
      held_asks_->peer_gone(down->peer_id);
    }
  }

  void start_history_exchange(std::shared_ptr<ForegroundFlag> foreground, std::function<bool()> metered,
                              std::shared_ptr<SharedSyncTracker> tracker, std::optional<NetLoopEventSender> loop_events) {
    // The runs are polled again when the loop hears this, from whatever thread says it.
    auto wake = [loop_events]() mutable {
      if (loop_events) (void)loop_events->try_send(NetLoopEvent{loop_event::HistoryWake{}});
    };
    swarm_task::NodeHistoryHostParts parts;
    if (metered) parts.metered = std::move(metered);
    parts.wake_runs = wake;
    parts.connected_peers = [this] { return connected_others(); };
    parts.source_standing = [this](const std::string& group_id, const p2p::PeerId& peer) {
      return static_cast<std::uint8_t>(swarm_task::holder_standing(holder_facts(group_id), peer));
    };
    parts.is_nerve = [nerves = peers_.nerve_peers](const p2p::PeerId& peer) { return nerves->contains(peer); };
    parts.is_own_device = [this](const p2p::PeerId& peer) {
      return peer != swarm_.local_peer_id() && peers_.is_sibling_device(peer);
    };
    parts.siblings = peers_.siblings;
    if (foreground) parts.foreground = std::move(foreground);
    parts.opening = opening_;
    parts.send_request = [this](const p2p::PeerId& peer, const std::string& group_id, std::int64_t after_ts) {
      if (history_) history_->queue_page_request(peer, group_id, after_ts);
    };
    if (tracker) {
      parts.sync_phase = [tracker, timers = timers_](const std::string& group_id, std::uint8_t phase) {
        tracker->set_sync_phase(group_id, phase, timers->now());
      };
      parts.source_event = [tracker, timers = timers_](const std::string& group_id, const p2p::PeerId& source,
                                                       const core::SourceEvent& event) {
        tracker->note_source_event(group_id, source, event, timers->now());
      };
    }
    // A comparison's rounds and fetches take the node's own reconciliation requests.
    swarm_task::ComparisonPorts ports;
    ports.send_round = [this](command::ReconExchange asked) {
      const bool connected = swarm_.is_connected(asked.peer);
      recon_requests_.send_round(std::move(asked), swarm_.behaviour().recon(), connected);
    };
    ports.send_fetch = [this](command::ReconRequest asked) {
      const bool connected = swarm_.is_connected(asked.peer);
      recon_requests_.send_fetch(std::move(asked), swarm_.behaviour().recon(), connected);
    };
    history_ = swarm_task::node_history_exchange(
        *context_, swarm_.local_peer_id(), timers_, [this](const p2p::PeerId& peer) { return swarm_.is_connected(peer); },
        std::make_shared<swarm_task::NodeHistoryHost>(std::move(parts)),
        [nerves = peers_.nerve_peers](const p2p::PeerId& peer) { return nerves->contains(peer); }, std::move(ports),
        std::move(wake));
    own_devices_ = std::make_unique<swarm_task::OwnDeviceServing>(history_->setup());
    return_asks_ = std::make_unique<swarm_task::MemberReturnAsks>(
        context_, open_group_, [this](const std::string& group_id, const p2p::PeerId& peer) {
          history_->member_back(group_id, peer);
        });
    mesh_asks_ = std::make_unique<swarm_task::MeshEntryAsks>(
        context_, open_group_, [this](const std::string& topic) { return gossip_->mesh_peers(topic); });
    // A peer whose proof just made it a member is asked as one, and what it passed on before is
    // judged again; every proof is checked on this task.
    context_->group_people->on_counted([this](const std::string& group_id, const p2p::PeerId& peer) {
      if (!return_asks_->proven(group_id, peer, timers_->now())) {
        context_->withdrawal_asks->ask_group(*context_, group_id, peer);
      }
      swarm_task::vouch_withdrawals(*context_, group_id, peer);
    });
  }

  void start_media_v1(LoopSwarmCells& cells) {
    swarm_task::MediaV1Parts parts;
    parts.disk = {context_->store, context_->data_folder, context_->content_filter, context_->segment_regeneration};
    parts.timers = timers_;
    parts.spawn = peers_.env.spawn;
    parts.activity = context_->media_peer_activity;
    parts.rate_window = media_rate_window_;
    parts.stored = cells.media_stored;
    parts.loop_events = cells.loop_events;
    parts.commands = context_->commands;
    parts.events = context_->events;
    parts.holders = cells.media_holders;
    parts.settled = [this](const std::string& cid) { return recently_obtained_.contains(cid); };
    parts.removed_since_asked = context_->removed_since_asked;
    parts.under_test = [this](const std::string& cid) { return media_v2_.tests_bytes_of(cid, timers_->now()); };
    media_v1_ = std::make_unique<swarm_task::MediaV1Exchange>(std::move(parts), swarm_.behaviour().media_v1(), *port_,
                                                              *gossip_, peers_);
    context_->fetch_thumbnail = [this](const std::string& thumb_cid, const std::string&) {
      media_v1_->auto_fetch_thumbnail(thumb_cid);
      peers_.env.spawn(thumbnail_nerve_fallback(
          {context_->data_folder, thumb_cid, context_->store, context_->content_filter, context_->events, timers_}));
    };
  }

  // Storage and infrastructure nodes are never asked for derived pieces.
  void publish_derived_exclusions() {
    if (!context_->derived_exclusions) return;
    context_->derived_exclusions->publish(
        [relays = peers_.relay_server_peers, nerves = peers_.nerve_peers, lethe = peers_.lethe_registry](
            const p2p::PeerId& peer) { return relays->contains(peer) || nerves->contains(peer) || is_lethe(*lethe, peer); });
  }

  // The node's own thumbnail batches; what a batch does not bring is fetched one by one.
  void start_thumb_batches(const LoopSwarmCells& cells) {
    swarm_task::ThumbBatchParts parts;
    parts.store = context_->store;
    parts.data_folder = context_->data_folder;
    parts.events = context_->events;
    if (cells.thumb_fallback) parts.fallback = cells.thumb_fallback;
    parts.timers = timers_;
    parts.now_seconds = context_->now_seconds;
    if (context_->commands) {
      parts.ask_next = [this, commands = *context_->commands](std::vector<p2p::PeerId> nerves, std::string group_id,
                                                               std::vector<std::string> cids) {
        if (auto task = swarm_task::page_thumb_request(commands, {}, std::move(nerves), std::move(group_id), std::move(cids))) {
          peers_.env.spawn(std::move(*task));
        }
      };
      peers_.env.spawn(swarm_task::thumb_fallback_fetcher(
          {parts.fallback, {context_->store, context_->data_folder, context_->content_filter, nullptr},
           *context_->commands, context_->events}));
    }
    auto send = [&member = swarm_.behaviour().thumbs_sync()](const p2p::PeerId& peer, core::ThumbsSyncRequest request) {
      return member.send_request(peer, std::move(request)).value;
    };
    thumb_batches_ = std::make_unique<swarm_task::ThumbBatches>(std::move(parts), std::move(send), *port_);
  }

  std::vector<p2p::PeerId> connected_others() const {
    auto peers = connected_->list();
    std::erase(peers, swarm_.local_peer_id());
    return peers;
  }

  // Pages are stored off the network task; a run's saved page comes back as a loop event.
  void start_history_saver(NetLoopEventSender loop_events) {
    auto deliver = [loop_events](SavedPage page) mutable {
      (void)loop_events.try_send(NetLoopEvent{loop_event::HistoryPageSaved{std::move(page)}});
    };
    auto setup = swarm_task::node_history_saver(
        *context_, timers_, std::move(deliver), peers_.env.spawn,
        [nerves = peers_.nerve_peers](const p2p::PeerId& peer) { return nerves->contains(peer); });
    setup.source_event = [host = history_->setup().host](const std::string& group_id, const p2p::PeerId& source,
                                                         const core::SourceEvent& event) {
      host->note_source_event(group_id, source, event);
    };
    setup.chains = history_->setup().chains;
    if (auto saver = swarm_task::install_history_saver(history_->setup().saves, std::move(setup))) {
      peers_.env.spawn(std::move(*saver));
    }
  }

  // A plan that compares with a sibling first is the user opening the group screen: that
  // opening gets its one automatic resume, spent when a sibling's pass is cut by its absence.
  void start_backfill(command::StartHistoryBackfill& asked) {
    auto reason = backfill_reason_of(asked.plan);
    if (std::holds_alternative<core::backfill_reason::EnterGroup>(reason)) opening_->opened(asked.group_id);
    const bool started = history_ && history_->start_backfill(asked.group_id, std::move(reason), asked.opened);
    drive_history();
    (void)asked.reply.send(started);
  }

  // Runs ask the peers connected now; one that cannot serve the group fails its request and the
  // run moves on. Driven after every command, answer and maintenance tick, which is finer than
  // any of the runs' own waits.
  void drive_history() {
    if (!history_) return;
    history_->tick(timers_->now(), swarm_.behaviour().history_sync(),
                   [this](const std::string& group_id) { return group_sources(group_id); });
  }

  // What the node knows of the peers for the group, looked up now.
  swarm_task::HolderFacts holder_facts(const std::string& group_id) {
    swarm_task::HolderFacts facts;
    facts.is_device = [this](const p2p::PeerId& peer) {
      return peer != swarm_.local_peer_id() && peers_.is_sibling_device(peer);
    };
    facts.is_archive = [nerves = peers_.nerve_peers](const p2p::PeerId& peer) { return nerves->contains(peer); };
    facts.account_of = swarm_task::account_of_device(context_->device_registry, context_->now_seconds);
    facts.people = context_->group_people->of(group_id, timers_->now());
    const auto topic = gossip_->topic_peers(core::group_topic(group_id));
    const auto heard = context_->group_subscribers->heard_on(group_id);
    facts.on_topic.insert(topic.begin(), topic.end());
    facts.on_topic.insert(heard.begin(), heard.end());
    return facts;
  }

  // A run may ask every connected peer; those known to hold the group come first, by standing.
  std::vector<p2p::PeerId> group_sources(const std::string& group_id) {
    const auto holders = swarm_task::holders_by_standing(holder_facts(group_id), connected_others());
    return swarm_task::holders_up_to(holders, swarm_task::HolderStanding::Unknown);
  }

  // Every connected peer known to hold the group, whatever group it has open, is asked at once;
  // the Nerve nodes are asked apart.
  void ask_members(const command::RequestHistoryFromMembers& asked) {
    auto facts = holder_facts(asked.group_id);
    facts.people.members.insert(asked.members.begin(), asked.members.end());
    auto peers = connected_others();
    std::erase_if(peers, [&](const p2p::PeerId& peer) { return facts.is_archive(peer); });
    auto holders = swarm_task::holders_by_standing(facts, peers);
    std::erase_if(holders, [](const auto& holder) { return holder.standing == swarm_task::HolderStanding::Unknown; });
    // Asked on opening the group: a holder given up for leaving it unanswered may answer now.
    history_->group_opened(asked.group_id);
    spdlog::info("[SYNC] historial de {} after_ts={}: {} conectado(s) que lo tienen ({})", short_id(asked.group_id),
                 asked.since, holders.size(), swarm_task::holder_counts_text(holders));
    for (const auto& holder : holders) {
      history_->request_history(
          command::RequestHistory{command::HistoryToSaver{}, asked.group_id, holder.peer, asked.since},
          swarm_.behaviour().history_sync());
    }
  }

  void answer_listen_addresses(command::GetListenAddresses& asked) {
    std::vector<std::string> texts;
    for (const auto& address : swarm_.listeners()) texts.push_back(address.to_string());
    asked.reply.send(std::move(texts));
  }

  void query_media_digest(command::QueryMediaDigest asked) {
    auto& member = swarm_.behaviour().media_digest();
    digest_queries_.send(
        std::move(asked), [this](const p2p::PeerId& peer) { return swarm_.is_connected(peer); },
        [&member](const p2p::PeerId& peer, core::MediaDigestRequest request) {
          return member.send_request(peer, std::move(request)).value;
        });
  }

  // The interface hears when a digest answer taught something new about a group's media.
  void start_media_digest() {
    digest_queries_ = DigestQueries(context_->media_digest, [events = context_->events] {
      events->emit("groups-changed", "\"media-digest\"");
    });
    if (context_->store) digest_serving_ = std::make_unique<DigestServing>(context_->store, context_->spawn);
  }

  void handle_media_digest(core::MediaDigestEvent& event) {
    using Event = core::MediaDigestEvent;
    auto* message = std::get_if<Event::Message>(&event.value);
    auto* request = message ? std::get_if<0>(&message->message.value) : nullptr;
    if (request == nullptr) return (void)digest_queries_.settle(event);
    if (digest_serving_) digest_serving_->serve(message->peer, std::move(request->request), std::move(request->channel));
  }

  // The live outbox asks the peers on a topic which of the sends gossip took there they hold,
  // and answers their asks from the store; each side checks the other's member proof with the
  // book, which records a proof that checks.
  void start_held_exchange(const LoopSwarmCells& cells) {
    context_->live_outbox->hear_answers_from([peers = held_peers_](const p2p::PeerId& peer) { return peers->answers(peer); });
    // The open conversation's screen reads its marks again.
    if (context_->events) {
      context_->live_outbox->set_marks_changed([events = context_->events](const std::string& topic) {
        if (const auto group_id = core::group_id_from_topic(topic)) {
          events->emit("given-up-changed", nlohmann::json(*group_id).dump());
        }
      });
    }
    if (context_->commands) {
      context_->live_outbox->set_refilled([commands = *context_->commands](const std::string&) mutable {
        (void)commands.try_send(SwarmCommand{command::FlushLiveOutbox{}});
      });
    }
    const auto people = context_->group_people;
    auto proves = [people, timers = timers_](const p2p::PeerId& peer, const std::string& group_id, ByteView proof) {
      return people->proves(group_id, peer, proof, timers->now());
    };
    auto own_proof = [people, timers = timers_](const std::string& group_id) {
      return people->own_proof(group_id, timers->now());
    };
    const auto own_device = [this](const p2p::PeerId& peer) { return peers_.is_sibling_device(peer); };
    swarm_task::HeldAskParts asks;
    asks.outbox = context_->live_outbox;
    asks.answers = [peers = held_peers_](const p2p::PeerId& peer) { return peers->answers(peer); };
    asks.is_own_device = own_device;
    asks.proves = proves;
    asks.own_proof = own_proof;
    asks.send = [&member = swarm_.behaviour().held()](const p2p::PeerId& peer, core::HeldRequest request) {
      return member.send_request(peer, std::move(request)).value;
    };
    asks.connected = [connected = connected_] { return connected->list(); };
    asks.timers = timers_;
    asks.spawn_task = peers_.env.spawn;
    if (cells.loop_events) {
      asks.wake = [loop_events = *cells.loop_events]() mutable {
        (void)loop_events.try_send(NetLoopEvent{loop_event::HeldAsksDue{}});
      };
    }
    held_asks_ = std::make_unique<swarm_task::HeldAsks>(std::move(asks));
    context_->topic_subscribed = [this](const std::string& topic, const p2p::PeerId& peer) {
      held_asks_->peer_back(topic, peer, timers_->now());
    };
    context_->member_proved = [this](const std::string& group_id, const p2p::PeerId& peer) {
      held_asks_->proven(core::group_topic(group_id), peer, timers_->now());
    };
    held_serving_ = std::make_unique<swarm_task::HeldServing>(swarm_task::HeldServingParts{
        context_->store, context_->spawn,
        swarm_task::held_asker_test(*context_, swarm_.local_peer_id(), [timers = timers_] { return timers->now(); }),
        own_proof});
  }

  /// Only while something gossip took waits for its answer.
  void ask_held_soon() {
    if (context_->live_outbox->settling() > 0) held_asks_->soon(timers_->now());
  }

  // What shows the link to a peer works again after a cut: its gossip, a ping it answered. The
  // held asks of ours lost on the link go anew.
  void note_heard(const core::NodeBehaviourEvent& event) {
    if (const auto* gossip = std::get_if<core::NodeBehaviourEvent::Gossipsub>(&event.value)) {
      if (const auto* message = std::get_if<p2p::gossipsub::event::Message>(&gossip->event)) {
        held_asks_->heard_from(message->propagation_source, timers_->now());
      }
    } else if (const auto* ping = std::get_if<core::NodeBehaviourEvent::Ping>(&event.value); ping && ping->event.result) {
      held_asks_->heard_from(ping->event.peer, timers_->now());
    }
  }

  void handle_held(core::HeldEvent& event) {
    using Event = core::HeldEvent;
    if (held_asks_->settle(*gossip_, event, timers_->now())) return;
    auto* message = std::get_if<Event::Message>(&event.value);
    auto* request = message ? std::get_if<0>(&message->message.value) : nullptr;
    if (!request) return;
    // An ask of the peer's shows the link to it works again: asks of ours lost on it go anew.
    held_asks_->heard_from(message->peer, timers_->now());
    held_serving_->serve(message->peer, std::move(request->request), std::move(request->channel));
  }

  static const p2p::identify::PeerIdentified* identified_in(const MainSwarm::Event::Behaviour* behaviour) {
    const auto* identify = behaviour ? std::get_if<core::NodeBehaviourEvent::Identify>(&behaviour->event.value) : nullptr;
    return identify ? std::get_if<p2p::identify::PeerIdentified>(&identify->event) : nullptr;
  }

  static std::vector<std::string> protocols_of(const p2p::identify::PeerIdentified& identified) {
    std::vector<std::string> protocols;
    for (const auto& protocol : identified.info.protocols) protocols.emplace_back(protocol.as_str());
    return protocols;
  }

  // Whose programs answer held asks, as their identify says; the rest of identify's handling
  // follows in the peer events.
  void note_identified(const MainSwarm::Event::Behaviour* behaviour) {
    if (const auto* identified = identified_in(behaviour)) held_peers_->identified(identified->peer, protocols_of(*identified));
  }

  // Which programs may give history pages (the group sync state says nobody holds a history
  // only while none connected holds it), once the peer events took in the identify: the device
  // certificate it carries tells whose device the program is, which decides the conversations
  // it holds. An identify that comes after the peer's last connection closed counts for nothing.
  void note_history_giver(const MainSwarm::Event::Behaviour* behaviour) {
    const auto* identified = identified_in(behaviour);
    if (!identified || !sync_tracker_ || !swarm_.is_connected(identified->peer)) return;
    if (swarm_task::gives_history_pages(identified->info.agent_version, protocols_of(*identified))) {
      sync_tracker_->note_sync_peer(identified->peer, true, timers_->now());
    }
  }

  // The offers the lethe-query answers accept go to the ingest, which fetches them through this
  // loop's own commands. Its local queue stays open for the node's own finds while the loop
  // runs. A context that takes the offers itself keeps them.
  void start_lethe_ingest() {
    if (!context_->store || !context_->commands || context_->take_lethe_offer) return;
    downloads::IngestParts parts{context_->store,        context_->data_folder, context_->lethe.settings,
                                 downloads::fragment_source_over(*context_->commands), {},
                                 context_->lethe.quota,  timers_,               peers_.env.spawn,
                                 context_->spawn,        context_->events};
    if (context_->lethe.node) {
      parts.attest = [node = context_->lethe.node, commands = *context_->commands](const std::string& cid,
                                                                                  const p2p::PeerId& peer) mutable {
        downloads::emit_ingest_attestation(node->keypair, commands, cid, peer);
      };
    }
    auto ingest = downloads::start_lethe_ingest(std::move(parts));
    lethe_ingest_local_.emplace(std::move(ingest.senders.local));
    start_lethe_upkeep(*lethe_ingest_local_);
    context_->take_lethe_offer = [notices = std::move(ingest.senders.notices)](
                                     downloads::IngestRequest request) mutable {
      return downloads::offer_ingest_request(notices, std::move(request));
    };
  }

  // The node's own finds (the sync with other holders, the scan of its own messages) feed the
  // ingest's local queue; the eviction keeps what it holds to its shard and capacity.
  void start_lethe_upkeep(const p2p::Sender<downloads::IngestRequest>& local) {
    const auto spawn = peers_.env.spawn;
    spawn(p2p::boxed(downloads::lethe_sync_loop(lethe_sync_parts(local))));
    spawn(p2p::boxed(downloads::lethe_bootstrap_scan({context_->store, context_->lethe.settings, local, timers_})));
    spawn(p2p::boxed(downloads::lethe_eviction_loop(
        {context_->store, context_->data_folder, context_->lethe.settings, context_->lethe.quota, timers_})));
  }

  // A role switched on while the node runs gets a scan and a sync of its own now; both end
  // after one pass, so switching on again and again adds no loop beside the periodic ones.
  void start_lethe_passes() {
    if (!lethe_ingest_local_) return;
    const auto spawn = peers_.env.spawn;
    spawn(p2p::boxed(downloads::lethe_bootstrap_once({context_->store, context_->lethe.settings, *lethe_ingest_local_, timers_})));
    spawn(p2p::boxed(downloads::lethe_sync_once(lethe_sync_parts(*lethe_ingest_local_))));
  }

  downloads::LetheSyncParts lethe_sync_parts(const p2p::Sender<downloads::IngestRequest>& local) {
    return downloads::LetheSyncParts{
        context_->store, context_->lethe.settings,
        [nerves = peers_.nerve_peers, lethe = peers_.lethe_registry, own = swarm_.local_peer_id()] {
          std::vector<downloads::SyncSource> sources;
          lethe->use([&](const swarm_task::LetheRegistry& held) {
            sources = downloads::lethe_sync_sources(nerves->snapshot(), held, own);
          });
          return sources;
        },
        [ask = downloads::shard_pages_over(*context_->commands)](p2p::PeerId peer, std::string prefix, std::uint8_t bits) {
          return downloads::lethe_list_by_shard(ask, std::move(peer), std::move(prefix), bits);
        },
        local, timers_, peers_.env.spawn};
  }

  std::shared_ptr<const p2p::Keypair> lethe_signing_key() const {
    const auto& node = context_->lethe.node;
    return node ? std::shared_ptr<const p2p::Keypair>(node, &node->keypair) : nullptr;
  }

  // Other nodes' requests are answered from the store, so a loop without one answers none.
  void start_lethe_queries() {
    swarm_task::LetheQueryParts parts;
    parts.holders = context_->lethe.attestation_holders;
    parts.batch = context_->lethe.attestation_batch;
    parts.monotonic_now = [timers = timers_] { return timers->now(); };
    if (context_->store) {
      parts.answers = std::make_shared<downloads::LetheAnswers>(downloads::LetheAnswerParts{
          context_->store, context_->data_folder, lethe_signing_key(), context_->lethe.settings,
          context_->take_lethe_offer, core::unix_now_ns, parts.monotonic_now});
    }
    lethe_queries_ = swarm_task::LetheQueries(std::move(parts));
  }

  /// The replica query, directory sync and pin request members; true when the event was theirs.
  bool handle_archive_exchange(core::NodeBehaviourEvent& event) {
    auto& members = swarm_.behaviour();
    if (auto* replica = std::get_if<core::NodeBehaviourEvent::ReplQuery>(&event.value)) {
      replica_queries_.handle_event(replica->event);
    } else if (auto* directory = std::get_if<core::NodeBehaviourEvent::DirSync>(&event.value)) {
      swarm_task::handle_dir_sync_event(directory->event, members.dir_sync());
    } else if (auto* pin = std::get_if<core::NodeBehaviourEvent::PinRequest>(&event.value)) {
      swarm_task::handle_pin_request_event(pin->event, members.pin_request());
    } else {
      return false;
    }
    return true;
  }

  void handle(MainSwarm::Event& event, std::string_view label) {
    auto* behaviour = std::get_if<MainSwarm::Event::Behaviour>(&event.value);
    if (behaviour) note_heard(behaviour->event);
    auto* history = behaviour ? std::get_if<core::NodeBehaviourEvent::HistorySync>(&behaviour->event.value) : nullptr;
    if (history && history_) {
      history_->handle_event(history->event);
      return drive_history();
    }
    auto* whole_object = behaviour ? std::get_if<core::NodeBehaviourEvent::MediaV1>(&behaviour->event.value) : nullptr;
    if (whole_object && media_v1_) return media_v1_->handle_event(whole_object->event);
    if (auto* media = behaviour ? std::get_if<core::NodeBehaviourEvent::MediaV2>(&behaviour->event.value) : nullptr) {
      return media_v2_.handle_event(std::move(media->event), *media_v2_port_, peers_.peer_links, timers_->now());
    }
    auto* thumbs = behaviour ? std::get_if<core::NodeBehaviourEvent::ThumbsSync>(&behaviour->event.value) : nullptr;
    if (thumbs && thumb_batches_) thumb_batches_->handle_event(thumbs->event);
    if (thumbs && own_devices_) return own_devices_->handle_thumbs_event(thumbs->event);
    auto* recon = behaviour ? std::get_if<core::NodeBehaviourEvent::Recon>(&behaviour->event.value) : nullptr;
    if (recon && recon_requests_.handle_event(recon->event)) return;
    auto* digest = behaviour ? std::get_if<core::NodeBehaviourEvent::MediaDigest>(&behaviour->event.value) : nullptr;
    if (digest) return handle_media_digest(digest->event);
    if (auto* held = behaviour ? std::get_if<core::NodeBehaviourEvent::Held>(&behaviour->event.value) : nullptr) {
      return handle_held(held->event);
    }
    note_identified(behaviour);
    if (auto* lethe = behaviour ? std::get_if<core::NodeBehaviourEvent::LetheQuery>(&behaviour->event.value) : nullptr) {
      return lethe_queries_.handle_event(lethe->event, swarm_.behaviour().lethe_query());
    }
    if (behaviour && handle_archive_exchange(behaviour->event)) return;
    // The dial budget has already acted on the change of network; the loop only tells.
    if (const auto* budget = behaviour ? std::get_if<core::NodeBehaviourEvent::DialBudget>(&behaviour->event.value) : nullptr) {
      return spdlog::info("{}", core::network_change_text(budget->event));
    }
    if (recon && own_devices_) return own_devices_->handle_recon_event(recon->event);
    const auto* gossip = behaviour ? std::get_if<core::NodeBehaviourEvent::Gossipsub>(&behaviour->event.value) : nullptr;
    if (gossip && return_asks_) return_asks_->heard(gossip->event, timers_->now());
    if (gossip && context_->store) {
      swarm_task::handle_gossip_event(*context_, *gossip_, gossip->event);
      return ask_held_soon();
    }
    if (behaviour && serve_store(behaviour->event)) return;
    const auto* kad = behaviour ? std::get_if<core::NodeBehaviourEvent::Kademlia>(&behaviour->event.value) : nullptr;
    if (kad && record_lookups_.on_event(kad->event, context_->store.get())) return;
    if (const auto* confirmed = std::get_if<MainSwarm::Event::ExternalAddrConfirmed>(&event.value)) {
      return confirm_public_address(confirmed->address);
    }
    if (swarm_task::handle_peer_event(scope(), event)) return note_history_giver(behaviour);
    ignore_swarm_event(label);
  }
  swarm_task::PeerEventScope scope() { return {*port_, peers_, timers_->now()}; }

  /// Answers the store requests of peers; true when the event was one of theirs.
  bool serve_store(core::NodeBehaviourEvent& event) {
    auto* store = std::get_if<core::NodeBehaviourEvent::Store>(&event.value);
    if (!store) return false;
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(context_->now_seconds(), 0));
    if (auto* member = swarm_.behaviour().store()) swarm_task::handle_store_event(*member, std::move(store->event), now);
    return true;
  }

  /// An external address the swarm confirmed names the node's public IPv4 address for sure.
  void confirm_public_address(const p2p::Multiaddr& address) {
    if (public_address_->confirm_external(address)) {
      spdlog::info("[NAT] dirección externa confirmada: {}", address.to_string());
    }
  }

  MainSwarm& swarm_;
  std::shared_ptr<p2p::TimerSource> timers_;
  std::shared_ptr<swarm_task::SwarmTaskContext> context_;
  std::shared_ptr<PublicAddress> public_address_;
  std::shared_ptr<ConnectedPeers> connected_;
  std::unique_ptr<swarm_task::GossipPort> gossip_;
  std::shared_ptr<core::OpeningResume> opening_ = std::make_shared<core::OpeningResume>();
  std::unique_ptr<swarm_task::HistoryExchange> history_;
  std::function<std::optional<std::string>()> open_group_;
  std::unique_ptr<swarm_task::MemberReturnAsks> return_asks_;
  std::unique_ptr<swarm_task::MeshEntryAsks> mesh_asks_;
  std::shared_ptr<SharedSyncTracker> sync_tracker_;
  std::unique_ptr<swarm_task::OwnDeviceServing> own_devices_;
  std::shared_ptr<swarm_task::HeldPeers> held_peers_ = std::make_shared<swarm_task::HeldPeers>();
  std::unique_ptr<swarm_task::HeldAsks> held_asks_;
  std::unique_ptr<swarm_task::HeldServing> held_serving_;
  swarm_task::ReconRequests recon_requests_;
  DigestQueries digest_queries_;
  std::unique_ptr<DigestServing> digest_serving_;
  swarm_task::ReplicaQueries replica_queries_;
  swarm_task::LetheQueries lethe_queries_;
  std::optional<p2p::Sender<downloads::IngestRequest>> lethe_ingest_local_;
  swarm_task::KadRecordLookups record_lookups_;
  std::unique_ptr<swarm_task::SwarmPort> port_;
  swarm_task::PeerState peers_;
  RecentlyObtained recently_obtained_;
  // One count of media requests per peer for both protocols.
  std::shared_ptr<swarm_task::MediaRateWindow> media_rate_window_ = std::make_shared<swarm_task::MediaRateWindow>();
  std::unique_ptr<swarm_task::MediaV1Exchange> media_v1_;
  std::unique_ptr<swarm_task::ThumbBatches> thumb_batches_;
  std::unique_ptr<swarm_task::MediaV2Port> media_v2_port_;
  swarm_task::MediaV2Exchange media_v2_{{}};
};

}  // namespace

void open_node_listeners(MainSwarm& swarm, std::span<const std::string> addresses) {
  for (const auto& text : addresses) {
    if (auto address = p2p::Multiaddr::parse(text)) (void)swarm.listen_on(std::move(*address));
  }
}

void dial_bootstrap(MainSwarm& swarm, std::span<const std::string> addresses) {
  for (const auto& text : dialable_bootstrap(addresses)) dial_text(swarm, text, "bootstrap");
}

void dial_saved_peers(MainSwarm& swarm, std::span<const std::string> addresses) {
  for (const auto& text : addresses) dial_text(swarm, text, "peer");
  if (!addresses.empty()) spdlog::info("Dialed {} saved known peers", addresses.size());
}

std::unique_ptr<LoopSwarm> main_loop_swarm(MainSwarm& swarm, std::shared_ptr<p2p::TimerSource> timers,
                                           std::shared_ptr<swarm_task::SwarmTaskContext> context, LoopSwarmCells cells) {
  return std::make_unique<MainLoopSwarm>(swarm, std::move(timers), std::move(context), std::move(cells));
}

namespace {

LoopSwarmCells loop_swarm_cells(asio::io_context& io, const NetworkTaskHandles& handles,
                                std::shared_ptr<ConnectedPeers> connected, NetLoopEventSender loop_events) {
  LoopSwarmCells shared;
  shared.loop_events = std::move(loop_events);
  shared.public_address = handles.public_address;
  shared.connected_peers = std::move(connected);
  shared.spawn = [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); };
  shared.alive_nerves = handles.alive_nerves;
  if (handles.state) {
    shared.connection_status = handles.state->connection_status;
    shared.relay_memory = handles.state->relay_memory;
    shared.nerve_registry = handles.state->nerve_peer_ids;
    shared.foreground = handles.state->foreground;
    shared.metered = [cost = handles.state->downloads->lanes.network_cost] { return cost->metered(); };
    shared.sync_tracker = handles.state->group_sync_tracker;
    shared.siblings = handles.state->device_peers;
    shared.nerve_list = handles.state->nerve_list;
    shared.media_holders = handles.state->media_holders;
    shared.lethe_registry = handles.state->discovery.lethe_registry;
    shared.dead_peers = handles.state->discovery.dead_peers;
    shared.thumb_fallback = handles.state->thumb_fallback;
    shared.chunk_ledger = handles.state->downloads->ledger;
    shared.open_group = [groups = handles.state->groups] { return groups->current_group(); };
    shared.peer_connected = [parts = handles.state->downloads, board = handles.state->active_downloads,
                             timers = handles.state->timers](const p2p::PeerId& peer) {
      (void)downloads::take_peer_connection(*parts, *board, peer, timers->now());
    };
    // Its source search is over, the downloads list waits for none of its pieces (a whole video's
    // are cut from it), and the availability signal hears the object is local.
    shared.media_stored = [parts = handles.state->downloads](const std::string& cid) {
      parts->source_hub->forget(cid);
      parts->lanes.hls_segment_owners->video_whole(cid);
      downloads::availability_send_v4(*parts->availability, cid);
    };
  }
  return shared;
}

}  // namespace

// The loop and the swarm it borrows live together under one mutex: the task holds it for each
// poll and `stop` for the teardown, so a wake-up on another runtime thread never meets a swarm
// that is half gone.
struct NetworkTask::Running {
  std::mutex mutex;
  std::unique_ptr<MainSwarm> swarm;
  std::unique_ptr<NetworkLoop> loop;
  LoopStopped watch_stopped = std::make_shared<std::atomic<bool>>(false);
};

NetworkTask NetworkTask::start(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                               std::unique_ptr<MainSwarm> swarm, SwarmCommandReceiver commands, NetworkTaskStart what) {
  swarm->set_dial_address_filter([](const std::optional<p2p::PeerId>& peer, const p2p::Multiaddr& address) {
    return swarm_task::dial_address_filter(address, peer);
  });
  open_node_listeners(*swarm, what.listen_addresses);
  if (!what.account_folder.empty()) {
    purge_legacy_peer_lists(what.account_folder);
    dial_bootstrap(*swarm, bootstrap_addresses(what.account_folder, what.built_in_bootstrap));
  }
  dial_saved_peers(*swarm, what.saved_peers);
  auto connected = std::make_shared<ConnectedPeers>(what.handles.peers_dirty);
  if (!what.handles.peer_count) what.handles.peer_count = [connected] { return connected->count(); };
  start_task_slots(network_task_slots(io, timers, what.account_folder, what.handles));

  // The loop-event queue has no user yet besides the loop; its sender joins the handlers that
  // serve inbound requests as they come.
  auto [loop_events_tx, loop_events_rx] = p2p::unbounded_channel<NetLoopEvent>();
  NetworkLoopShared shared;
  shared.progress_ms->store(unix_millis_now());
  auto running = std::make_shared<Running>();
  running->loop = std::make_unique<NetworkLoop>(timers, std::move(commands), std::move(loop_events_rx),
                                                main_loop_swarm(*swarm, timers, what.swarm_task,
                                                                loop_swarm_cells(io, what.handles, connected, loop_events_tx)),
                                                shared);
  running->swarm = std::move(swarm);
  arm_loop_hang_hook();
  if (what.restart_on_stall && what.keepalive_commands) {
    auto horizon = what.swarm_task ? what.swarm_task->wake_horizon : std::make_shared<core::WakeHorizon>();
    if (auto watching = start_loop_watch(shared.progress_ms, running->watch_stopped, *what.keepalive_commands,
                                         *what.restart_on_stall, std::move(horizon));
        !watching) {
      // The node works without them; it only loses its self-rescue.
      spdlog::error("[WATCHDOG] {}", watching.error().message);
    }
  }

  p2p::spawn_fn(io, [running, loop_events_tx = std::move(loop_events_tx)](p2p::Context& cx) -> p2p::Poll<void> {
    std::lock_guard lock(running->mutex);
    if (!running->loop) return p2p::ready;
    return running->loop->run(cx);
  });
  spdlog::info("[INIT] tarea de red en marcha: {} escuchas pedidas", what.listen_addresses.size());
  return NetworkTask(std::move(running), std::move(shared));
}

void NetworkTask::stop() {
  if (!running_) return;
  std::lock_guard lock(running_->mutex);
  running_->watch_stopped->store(true);
  running_->loop.reset();
  running_->swarm.reset();
}

}  // namespace corvetail::app
