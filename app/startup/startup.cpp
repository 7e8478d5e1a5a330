#include "app/startup/startup.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <future>
#include <ostream>
#include <thread>

#include "app/commands/groups/group_membership.hpp"
#include "app/commands/identity/install_identity.hpp"
#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "app/commands/system/ui_log.hpp"
#include "app/content_filter/node_content_filter.hpp"
#include "app/device_net/distinct_members.hpp"
#include "app/downloads/availability/app_availability.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/seeking/node_media_downloads.hpp"
#include "app/downloads/sources/media_sources.hpp"
#include "app/group_tasks/album_retraction_resend.hpp"
#include "app/group_tasks/deleted_album_cards.hpp"
#include "app/group_tasks/group_cards.hpp"
#include "app/group_tasks/group_catch_up_tasks.hpp"
#include "app/group_tasks/group_member_count.hpp"
#include "app/group_tasks/group_member_count_subscriptions.hpp"
#include "app/lan_broadcast/lan_broadcast.hpp"
#include "app/media_fetch/derived_wishes.hpp"
#include "app/media_fetch/node_derived_host.hpp"
#include "app/media_server/media_listener.hpp"
#include "app/media_server/media_server_setup.hpp"
#include "app/media_server/segments/hls_legacy_cleanup.hpp"
#include "app/net_discovery/probe_gate.hpp"
#include "app/network_task/network_task.hpp"
#include "app/network_task/task_slots.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "app/nostr/announce_key.hpp"
#include "app/outbound/live_send.hpp"
#include "app/outbound/nerve_push.hpp"
#include "app/pchat/account/records/group_records.hpp"
#include "app/pchat/host/activation_tasks.hpp"
#include "app/pchat/host/pchat_node_runtime.hpp"
#include "app/pchat/service/chat_resumption.hpp"
#include "app/pchat/service/pchat_registry.hpp"
#include "app/periodic_tasks/lethe_registry_save.hpp"
#include "app/periodic_tasks/live_outbox_retry.hpp"
#include "app/periodic_tasks/nerve_outbox.hpp"
#include "app/program/build_id.hpp"
#include "app/program/data_dir.hpp"
#include "app/program/launch_args.hpp"
#include "app/program/logging.hpp"
#include "app/program/restart_command.hpp"
#include "app/program/startup_identity.hpp"
#include "app/program/startup_items.hpp"
#include "app/program/storage_paths.hpp"
#include "app/roles/hls_rescue.hpp"
#include "app/roles/nerve_push.hpp"
#include "app/runtime/runtime.hpp"
#include "app/shell/process_restart.hpp"
#include "app/startup/command_gossip.hpp"
#include "app/startup/group_stats_start.hpp"
#include "app/startup/lethe_space.hpp"
#include "app/startup/single_instance.hpp"
#include "app/startup/split_driver.hpp"
#include "app/startup/startup_settings.hpp"
#include "app/startup/state_neighbours.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/state.hpp"
#include "app/swarm_task/media_v1/segment_regeneration.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "app/upnp/port_mapping.hpp"
#include "app/vault/cards/album_card_startup.hpp"
#include "core/account_split/account_folders.hpp"
#include "core/account_split/volume_resolution.hpp"
#include "core/media/group_folder_migration.hpp"
#include "core/media/lethe_registry_file.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/media/media_paths.hpp"
#include "core/messaging/message_media_keys.hpp"
#include "core/node/device_certificate.hpp"
#include "core/node/main_swarm.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/identity/peer_id_format.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kRuntimeThreads = 4;
/// The usual exit status of a command line refused.
constexpr int kUsageRefused = 2;

/// A fatal step: its short text and, when known, its cause.
struct Fatal {
  std::string text;
  std::string cause;
};

std::string fatal_line(const Fatal& fatal) { return fatal.cause.empty() ? fatal.text : fatal.text + ": " + fatal.cause; }

/// Runs `work` on the runtime and waits for it: what lives on the runtime is built there.
template <class Work>
auto on_runtime(Runtime& runtime, Work work) -> decltype(work()) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto done = task.get_future();
  asio::post(runtime.io(), [&task] { task(); });
  return done.get();
}

/// "corvetail-desktop/<build id>", with this device's certificate when the device has a key
/// of its own (while "device.key" is absent, the account key is the device key and there is
/// nothing to vouch for).
Result<std::string> agent_text(const StartupIdentity& identity) {
  const std::string agent = "corvetail-desktop/" + std::string(build_id());
  if (!identity.device.own_file) return agent;
  auto certificate =
      core::issue_device_certificate(identity.identity.keypair, identity.device.keypair, static_cast<std::uint64_t>(core::store_now_seconds()));
  if (!certificate) return tl::unexpected(certificate.error());
  return core::device_certificate_text(agent, *certificate);
}

/// The key an earlier version announced this device under, when the device has a key of its
/// own (without "device.key" the account key stands in, and nothing was announced under it).
void fill_announce_key(const core::DeviceKey& device) {
  if (!device.own_file) return;
  auto pair = device.keypair.ed25519_to_bytes();
  std::array<std::uint8_t, 32> secret{};
  std::copy(pair.begin(), pair.begin() + 32, secret.begin());
  if (auto keys = nostr::derive_announce_key(secret)) (void)nostr::fill_announce_key_slot(std::move(*keys));
  sodium_memzero(secret.data(), secret.size());
  sodium_memzero(pair.data(), pair.size());
}

void rename_node_list(const std::filesystem::path& account) {
  std::error_code ignored;
  if (std::filesystem::exists(account / "pinner_nodes.txt", ignored) &&
      !std::filesystem::exists(account / "nerve_nodes.txt", ignored)) {
    std::filesystem::rename(account / "pinner_nodes.txt", account / "nerve_nodes.txt", ignored);
  }
}

std::optional<std::string> read_optional_setting(core::SqliteStore& store, std::string_view key) {
  auto value = core::get_config(store, key);
  return value ? *value : std::nullopt;
}

void resolve_storage_roots(core::SqliteStore& store, const std::filesystem::path& account) {
  const auto media_root = core::media_dir(account, read_optional_setting(store, "media:custom_path"));
  auto lethe_custom = read_optional_setting(store, "lethe:custom_path");
  bool corrected = false;
  core::set_lethe_root(resolve_lethe_root(media_root, lethe_custom, corrected));
  if (corrected) {
    if (auto stored = core::set_config(store, "lethe:custom_path", *lethe_custom); !stored) {
      spdlog::warn("[LETHE-PATH] failed to persist corrected path: {}", stored.error().message);
    }
  }
}

/// The setup hook's one pass over the media folder: group folders of the older naming scheme
/// take their current names.
void media_folder_steps(core::SqliteStore& store, const std::filesystem::path& account) {
  core::migrate_group_folders(core::media_dir(account, read_optional_setting(store, "media:custom_path")), store);
  // HLS pieces of earlier versions, kept as objects of their own, are removed once.
  hls_legacy_cleanup(store, account);
}

bool create_account_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return !error && std::filesystem::is_directory(folder, error);
}

/// Splits mixed folders, then the account folder start-up goes on in (a split may have moved
/// the active account); nothing when that folder cannot be created.
std::optional<std::filesystem::path> account_folder_after_split(const std::filesystem::path& root,
                                                                 const std::filesystem::path& first_choice,
                                                                 const core::DataProtection& protection) {
  split_driver(root, first_choice, protection);
  const auto active = core::resolve_active_account(root);
  if (!core::same_folder(active.folder, first_choice)) {
    if (!create_account_folder(active.folder)) return std::nullopt;
    spdlog::info("[CUENTAS] tras separar la carpeta mezclada, el arranque sigue en {}", active.folder.string());
  }
  if (!core::same_folder(active.folder, root)) {
    spdlog::info("[CUENTAS] carpeta de la cuenta {} (base {})", active.folder.string(), root.string());
  }
  return active.folder;
}

/// Everything a running node holds, in the order it is torn down (last member first).
struct RunningNode {
  LogGuard log;
  Runtime runtime{kRuntimeThreads};
  InstanceLock instance;
  core::SqliteStorePtr store{};
  core::SqliteStorePtr media_store{};
  std::unique_ptr<core::MainSwarm> swarm{};
  std::optional<SwarmCommandReceiver> commands{};
  /// Its long-lived holders that the state itself reaches hold it weakly (`weak_state`), so
  /// that the parts end with the node.
  std::shared_ptr<AppState> state{};
  std::optional<RunningMediaServer> media_server{};
  /// The interface's events; without an interface they are dropped with a log line.
  std::shared_ptr<InterfaceEventsRelay> events = std::make_shared<InterfaceEventsRelay>();
  /// Handed to later launches on this root, so they can print it again, and to a restart.
  std::shared_ptr<InterfaceAddress> interface_address = std::make_shared<InterfaceAddress>();
  /// The new start the watchdog makes when the network loop is stuck.
  std::optional<ProgramRestart> restart{};
  /// The Nerve nodes found alive: the network task fills it, the Nerve outbox pushes to them.
  std::shared_ptr<AliveNerveUrls> alive_nerves = std::make_shared<AliveNerveUrls>();
  /// Owns the swarm once started.
  std::optional<NetworkTask> network{};
  /// The peers the layer-1 fetch never asks, published by the network task once it runs.
  std::shared_ptr<ExcludedPeers> derived_exclusions = std::make_shared<ExcludedPeers>();
  /// The private chat's service and loops (start-up makes them with the state).
  std::shared_ptr<pchat::PchatRuntime> pchat{};
};

std::weak_ptr<AppState> weak_state(const RunningNode& node) { return node.state; }

EmitEvent interface_emit(const RunningNode& node) {
  return [events = node.events](std::string_view event, const std::string& payload) { events->emit(event, payload); };
}

// What the private chat asks of the application: the interface, and groups that arrive from or
// leave through the user's other devices. The chat's service is part of the state: it holds
// the state weakly.
pchat::PchatAppHandle pchat_app_handle(RunningNode& node) {
  return {.emit = interface_emit(node),
          .queue_group_activation =
              [weak = weak_state(node)](std::string group_id) {
                if (auto state = weak.lock()) queue_group_activation(*state, group_id);
              },
          .switch_content_filter =
              [filter = node.state->moderation_filter, store = node.store](bool on) {
                filter->store(on);
                // A failed write leaves the switch changed for this run only, as the command does.
                (void)core::set_config(*store, "moderation:filter_enabled", on ? "true" : "false");
              },
          .leave_group = [weak = weak_state(node), events = node.events,
                          shell = std::make_shared<HeadlessShell>()](std::string group_id) -> tl::expected<void, std::string> {
            auto state = weak.lock();
            if (!state) return tl::unexpected(std::string("La aplicación se está cerrando: no se sale del grupo ahora."));
            const CommandEnv env{*state, events, shell};
            auto left = leave_group_locally(env, group_id);
            if (left) env.state.groups->membership_changed();
            return left;
          },
          .resend_card_retraction =
              [weak = weak_state(node), &io = node.runtime.io()](const std::string& group_id, const std::string& card_id) {
                if (auto state = weak.lock()) p2p::spawn(io, p2p::boxed(resend_album_card_retraction(*state, card_id, group_id)));
              },
          .remove_deleted_album_cards =
              [weak = weak_state(node), events = node.events](std::vector<AlbumCardRef> cards) {
                auto state = weak.lock();
                if (!state) return;
                spawn_blocking([state = std::move(state), events, cards = std::move(cards)] {
                  remove_deleted_album_cards(*state, *events, cards);
                });
              },
          .send_chat_message =
              [weak = weak_state(node)](const std::string& chat_id, const std::string& msg_id, Bytes envelope) {
                auto state = weak.lock();
                if (!state) return;
                queue_nerve_push(*state, msg_id, chat_id, envelope);
                publish_live_send(*state, chat_id, msg_id, std::move(envelope));
              }};
}

// Last of start-up: from here on the swarm belongs to the network task.
void start_network_task(RunningNode& node, const std::filesystem::path& account,
                        std::shared_ptr<swarm_task::SwarmTaskContext> swarm_task) {
  NetworkTaskStart what;
  what.account_folder = account;
  what.saved_peers = known_peer_addresses(account / kKnownPeersFile);
  what.restart_on_stall = node.restart;
  what.keepalive_commands = node.state->swarm_tx;
  what.handles.state = *node.state;
  what.handles.alive_nerves = node.alive_nerves;
  what.handles.attestations = node.state->lethe.attestation_batch;
  what.handles.emit = interface_emit(node);
  what.handles.find_people = device_net::people_finder(node.state->device_registry);
  what.swarm_task = std::move(swarm_task);
  on_runtime(node.runtime, [&] {
    node.network.emplace(NetworkTask::start(node.runtime.io(), p2p::asio_timer_source(node.runtime.io()),
                                            std::move(node.swarm), std::move(*node.commands), std::move(what)));
  });
  node.commands.reset();
}

// The media server's derived pieces come from peers through the layer-1 fetch; the objects it
// wants whole, through the on-demand fetch.
std::shared_ptr<DerivedWishes> derived_wishes(RunningNode& node, const p2p::PeerId& own_peer) {
  auto& io = node.runtime.io();
  auto& state = *node.state;
  NodeDerivedHostParts host{[state](std::string cid, bool broadcast, std::vector<p2p::PeerId> peers) {
                              return state.request_media_tracked(std::move(cid), broadcast, std::move(peers));
                            },
                            node.store,
                            own_peer,
                            state.device_peers,
                            node.derived_exclusions,
                            state.downloads->source_hub,
                            state.downloads->availability,
                            state.downloads->ledger,
                            state.downloads->head_starts,
                            state.downloads->lanes.seek_router,
                            p2p::asio_timer_source(io),
                            [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); }};
  auto fetch = DerivedFetch::create(std::make_shared<NodeDerivedHost>(std::move(host)));
  // Weakly: the fetch's host holds the application state, which holds the lanes' records.
  state.downloads->lanes.player_waits->publish([fetch = std::weak_ptr<DerivedFetch>(fetch)](std::string_view video) {
    auto running = fetch.lock();
    return running && running->player_waits_for(video);
  });
  // What the media server wants whole is fetched on demand, on the application's runtime; a
  // video it holds pieces of for the player, as a rescue of its own.
  auto spawn = [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); };
  MediaFetchContext on_demand{state, node.events, spawn};
  auto rescue = [spawn, rescue_fetch = media_server_rescue_fetch(on_demand)](std::string cid) {
    roles::on_derived_piece_wanted(spawn, rescue_fetch, std::move(cid));
  };
  return std::make_shared<DerivedWishes>(std::move(fetch), node.store, media_server_fetch_wish(std::move(on_demand)),
                                         std::move(rescue));
}

// HLS pieces rebuilt for peers from the whole videos this node holds.
std::shared_ptr<swarm_task::SegmentRegeneration> segment_regeneration(RunningNode& node, const std::filesystem::path& account) {
  auto custom = core::get_config(*node.store, "media:custom_path");  // a store error counts as unset
  auto& io = node.runtime.io();
  return std::make_shared<swarm_task::SegmentRegeneration>(swarm_task::RegenerationParts{
      node.store, account, core::media_dir(account, custom ? *custom : std::nullopt), node.state->media_peer_cache,
      p2p::asio_timer_source(io), [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); }});
}

// What the network task's gossip handling reaches of the running node.
std::shared_ptr<swarm_task::SwarmTaskContext> node_swarm_task_context(RunningNode& node,
                                                                      const std::filesystem::path& account,
                                                                      const StartupIdentity& identity) {
  auto context = std::make_shared<swarm_task::SwarmTaskContext>();
  context->store = node.store;
  context->own_peer_id = identity.peer_id.to_bytes();
  context->key_wrap_secret = identity.x25519_secret;
  context->data_folder = account;
  context->content_filter = node_media_filter(*node.state);
  context->commands = node.state->swarm_tx;
  context->spawn = spawn_blocking;
  context->backfills = node.state->history_backfills;
  context->run_ends = node.state->history_run_ends;
  context->network_stats = node.state->nerve_stats;
  context->live_recheck = node.state->live_recheck;
  context->wake_horizon = node.state->wake_horizon;
  context->start_catch_up = [weak = weak_state(node)](core::RecheckTicket ticket) {
    if (auto state = weak.lock()) spawn_catch_up_on_peer_arrival(*state, std::move(ticket));
  };
  context->events = node.events;
  // A peer on a group's topic has joined it, or said it left: the count shown follows at once,
  // each joining peer once.
  using TakeMember = bool (*)(const MemberCountSources&, const std::string&, const p2p::PeerId&, p2p::Instant);
  const auto member_jobs = [&node](TakeMember take) {
    return SubscribedMemberJobs::create(
        spawn_blocking, [weak = weak_state(node), store = node.store, emit = interface_emit(node), take](
                            const std::string& group_id, const p2p::PeerId& peer) {
          auto state = weak.lock();
          if (!state) return;
          const auto sources = member_count_sources(*state, *store);
          if (take(sources, group_id, peer, state->timers->now())) emit("group-members-updated", "null");
        });
  };
  auto subscribed = member_jobs(&take_subscribed_member);
  context->member_subscribed = [subscribed](const std::string& group_id, const p2p::PeerId& peer) {
    subscribed->offer(group_id, peer);
  };
  auto left = member_jobs(&take_member_leave);
  context->member_left = [left](const std::string& group_id, const p2p::PeerId& peer) { left->offer(group_id, peer); };
  // A row stored from the topic or a page, or a proof of the key checked, may be the sign of
  // someone who left and came back, or of one kept apart for want of it: the count shown follows
  // at once.
  auto wrote = member_jobs(&take_member_row);
  context->member_wrote = [wrote](const std::string& group_id, const p2p::PeerId& writer) {
    wrote->offer(group_id, writer);
  };
  auto proved = member_jobs(&take_member_proof);
  context->member_proof_checked = [proved](const std::string& group_id, const p2p::PeerId& peer) {
    proved->offer(group_id, peer);
  };
  // What another device of the account knows of a group's people counts here too: rare (only
  // a change of who they are), so each its own job.
  context->members_learned = [weak = weak_state(node), store = node.store,
                              emit = interface_emit(node)](const std::string& group_id) {
    spawn_blocking([weak, store, emit, group_id] {
      auto state = weak.lock();
      if (!state) return;
      (void)take_member_count(member_count_sources(*state, *store), group_id, {}, state->timers->now());
      emit("group-members-updated", "null");
    });
  };
  // A leave another member heard while this node was away reaches it in a history page, on the
  // saver's blocking job.
  context->leaves_learned = [weak = weak_state(node), store = node.store, emit = interface_emit(node)](
                                const std::string& group_id, const std::vector<core::DeleteGroupSignal>& leaves) {
    auto state = weak.lock();
    if (!state) return;
    if (take_signed_leaves(member_count_sources(*state, *store), group_id, leaves, state->timers->now())) {
      emit("group-members-updated", "null");
    }
  };
  context->search_media_sources = [parts = node.state->downloads, holders = node.state->media_holders,
                                   &io = node.runtime.io()](const std::string& cid) {
    downloads::search_media_sources(*parts->source_hub, holders, cid,
                                    [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); });
  };
  context->media_holders = node.state->media_holders;
  context->removed_since_asked = [marks = node.state->downloads->lanes.kept_from_background](const std::string& cid,
                                                                                           p2p::Instant asked) {
    return marks->kept_since(cid, asked);
  };
  context->device_registry = node.state->device_registry;
  context->save_media_keys = [store = node.store](const core::ChatMessage& message) {
    core::save_message_media_keys(*store, message);
  };
  context->segment_regeneration = segment_regeneration(node, account);
  context->derived_exclusions = node.derived_exclusions;
  context->media_serve_gate = context->segment_regeneration;
  context->account_key = std::make_shared<const p2p::Keypair>(identity.identity.keypair);
  context->lethe = node.state->lethe;
  context->network_uploads = node.state->network_uploads;
  return context;
}

// The outboxes that outlive a restart: the group and private-chat sends not surely out when the
// program stopped come back before the network task takes commands, and the Nerve outbox's rows
// are pushed again. The group commands read how many of a group's sends still wait.
void start_outboxes(RunningNode& node, const swarm_task::SwarmTaskContext& context, const p2p::PnetKey& network_key) {
  node.state->live_send_room->set(context.live_outbox);
  const auto waiting = context.live_outbox->restore(node.store, spawn_blocking, core::store_now_seconds());
  if (waiting > 0) spdlog::info("[LIVE] {} envío(s) esperan a que aparezca alguien de su grupo o chat", waiting);
  node.state->groups->set_waiting_sends([outbox = context.live_outbox](const std::string& topic) {
    const auto awaited = outbox->awaited(topic);
    ConversationSends sends{awaited.sends, awaited.taken, {}};
    for (auto& mark : outbox->given_up(topic)) {
      sends.given_up.push_back({std::move(mark.send_id), mark.word == core::GivenUpWord::NotKept});
    }
    return sends;
  });
  on_runtime(node.runtime, [&] {
    auto& io = node.runtime.io();
    p2p::spawn(io, p2p::boxed(live_outbox_retry_task(p2p::asio_timer_source(io), context.live_outbox,
                                                     node.state->swarm_tx)));
    NerveOutboxParts nerve_outbox;
    nerve_outbox.store = node.store;
    nerve_outbox.alive_nerves = node.alive_nerves;
    nerve_outbox.relay_memory = node.state->relay_memory;
    nerve_outbox.monotonic_now = [timers = node.state->timers] { return timers->now(); };
    // Pushes travel under the store client's archive role alone: a registry of their own starts
    // no client the private chat's registry has.
    NervePushRoutes routes{node.state->relay_memory,
                           core::new_store_client_registry(io, node.state->timers, network_key, false),
                           node.state->timers};
    nerve_outbox.push = [routes](std::string target, Bytes envelope) {
      return p2p::boxed(push_to_nerve(routes, std::move(target), std::move(envelope)));
    };
    node.state->nerve_outlet->set([&io, nerve_outbox](std::string key, std::string group_id, Bytes envelope) {
      p2p::spawn(io, p2p::boxed(first_nerve_push(nerve_outbox, {std::move(key), std::move(group_id), std::move(envelope)})));
    });
    p2p::spawn(io, p2p::boxed(nerve_outbox_task(p2p::asio_timer_source(io), std::move(nerve_outbox))));
  });
}

tl::expected<void, Fatal> start_node(RunningNode& node, const std::filesystem::path& data_root,
                                     const std::filesystem::path& account, std::span<const std::string> args,
                                     const core::DataProtection& protection, std::ostream& out) {
  auto identity = load_startup_identity(account, protection);
  if (!identity) return tl::unexpected(Fatal{identity.error().text, identity.error().cause});
  const auto& keypair = identity->identity.keypair;
  if (!keypair.to_protobuf_encoding()) return tl::unexpected(Fatal{"Failed to encode keypair", {}});

  fill_announce_key(identity->device);
  rename_node_list(account);
  auto store = core::open_store(account / "db");
  if (!store) return tl::unexpected(Fatal{"Failed to open storage", store.error().message});
  auto media_store = core::open_store(account / "db");
  if (!media_store) return tl::unexpected(Fatal{"Failed to open media-server storage handle", media_store.error().message});
  node.store = *store;
  node.media_store = *media_store;
  const Bytes own_peer = identity->peer_id.to_bytes();
  node.store->set_own_peer_id(own_peer);
  node.media_store->set_own_peer_id(own_peer);
  prepare_album_cards(*node.store, own_peer);

  // Before the window exists: logged only, no event.
  core::check_storage_volumes(*node.store, account, {});
  if (auto fixed = core::repair_directory_names(*node.store); fixed && *fixed > 0) {
    spdlog::info("[INIT] Fixed {} directory stub names", *fixed);
  }
  auto network_key = read_network_key(*node.store);
  if (!network_key) return tl::unexpected(Fatal{"Failed to build swarm", network_key.error().message});
  auto agent = agent_text(*identity);
  if (!agent) return tl::unexpected(Fatal{"Failed to build swarm", agent.error().message});
  // The node is this device on the network: its own key, which its certificate ties to the
  // account, so two devices of one account are two peers (without "device.key" the account key
  // stands in).
  auto swarm = on_runtime(node.runtime, [&] {
    return core::build_swarm_with_profile(identity->device.keypair, *agent, core::desktop_node_flags(), core::SwarmProfile{},
                                          *network_key, node.runtime.io());
  });
  if (!swarm) return tl::unexpected(Fatal{"Failed to build swarm", swarm.error().message});
  node.swarm = std::move(*swarm);
  const auto network_peer = node.swarm->local_peer_id();

  auto [commands_tx, commands_rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
  node.commands.emplace(std::move(commands_rx));
  on_runtime(node.runtime, [&node, lan_commands = commands_tx, own = identity->node_peer_id] {
    auto& io = node.runtime.io();
    p2p::spawn(io, p2p::boxed(lan_broadcast::run_lan_broadcast(io, lan_commands, own, p2p::asio_timer_source(io))));
  });
  node.state = std::make_shared<AppState>(std::move(commands_tx), p2p::asio_timer_source(node.runtime.io()),
                                          downloads::make_download_parts);
  // Before anything copies the state: the own account's devices are never evicted from it.
  node.state->device_registry = std::make_shared<swarm_task::SharedDeviceRegistry>(identity->peer_id);
  // The Nerve nodes found alive are one set, whether the node list check or the Nostr
  // discovery found them.
  node.state->discovery.nerve_urls = node.alive_nerves;
  node.state->store_cell->set(node.store);
  // Before any lane or prefetch runs: what earlier clean-ups removed stays away after a restart.
  node.state->downloads->lanes.kept_from_background->load(node.store, spawn_blocking, node.state->timers->now());
  install_state_neighbours(node.state, interface_emit(node));
  node.state->alive_nerves = node.alive_nerves;
  node.state->relay_memory = std::make_shared<core::RelayMemory>();
  // The blocklist counts before any task can receive, send or serve media.
  node.state->content_filter->load_from_store(*node.store);
  node.state->downloads->source_hub->set_local_peer(identity->node_peer_id);
  fill_account_cell(*node.state->account, *identity, account, data_root, protection);
  connect_command_gossip(*node.state);

  node.state->nerve_role->set({apply_nerve_settings(*node.store), std::string(kNerveScopeAll)});
  auto listener = bind_media_listener();
  if (!listener) return tl::unexpected(Fatal{listener.error().message, {}});
  spdlog::info("Media server bound to port {}", listener->port());
  MediaServerSetup media;
  media.store = node.media_store;
  media.data_folder = account;
  media.allowed_origin = [address = node.interface_address] { return page_origin_of(address->get()); };
  media.app_io = &node.runtime.io();
  media.peer_cache = node.state->media_peer_cache;
  // The lanes read the player's activity from the media commands' records, which the state keeps.
  media.player_activity =
      std::shared_ptr<PlayerActivity>(node.state->media_commands, &node.state->media_commands->player);
  media.downloads = std::make_shared<downloads::NodeMediaDownloads>(account, node.state->downloads, node.state->timers);
  auto derived = derived_wishes(node, identity->peer_id);
  media.wishes = derived;
  auto media_server = start_media_server(std::move(*listener), std::move(media));
  if (!media_server) {
    spdlog::error("[MEDIA-SERVER] el servidor de medios no arranca: {}", media_server.error().message);
  } else {
    node.state->media_server_base->set(media_server->base_url);
    node.media_server.emplace(std::move(*media_server));
  }

  if (auto renamed = core::rename_config_prefix(*node.store, "stash:", "lethe:"); !renamed) {
    spdlog::warn("[MIGRATION] stash: → lethe: config rename failed: {}", renamed.error().message);
  }
  node.state->lethe.node = std::make_shared<const LetheNodeKey>(LetheNodeKey::of(identity->device.keypair));
  node.state->lethe.settings->set(load_lethe_config(*node.store, node.state->lethe.node->peer_id));
  resolve_storage_roots(*node.store, account);
  node.state->lethe.quota = make_lethe_quota(node.store, account);
  // The warm-up dials the nodes the last run met, so the file is read before the loops start.
  load_lethe_registry_into(*node.state->discovery.lethe_registry, account / core::kLetheRegistryFileName,
                           core::store_now_seconds());
  // An account not made yet cannot show an invitation: the launch's waits for it, kept in the
  // data root, which a restore's restart comes back to.
  std::error_code no_folder;
  const auto working_folder = std::filesystem::current_path(no_folder);
  node.state->startup_items->start(launch_items(args, no_folder ? std::filesystem::path() : working_folder),
                                   data_root / kStartupItemsFile, protection, seed_acknowledged(*node.store));
  const SettingFlags flags = read_setting_flags(*node.store);
  node.state->moderation_filter->store(flags.moderation_filter);
  node.state->media_commands->prefetch_enabled.store(flags.media_prefetch);

  if (auto opened = open_ui_log(account); !opened) {
    spdlog::warn("[INIT] el registro de la interfaz no se abre: {}", opened.error());
  }
  if (auto serving = node.instance.serve(node.runtime.io(), [events = node.events, address = node.interface_address,
                                                                 items = node.state->startup_items, store = node.store](
                                                                    HandOver hand_over) {
        // The page takes what waits once the account is made; before, it would open an
        // invitation under the account's creation and lose it.
        if (auto handed = launch_items(hand_over.args, hand_over.working_folder);
            !handed.empty() && !seed_acknowledged(*store)) {
          spdlog::info("[CUENTAS] otra apertura pasó una invitación o un enlace: espera a que se cree la cuenta");
          items->hold(std::move(handed));
        } else {
          on_second_instance(hand_over.args, hand_over.working_folder, [&](std::string_view event, const std::string& payload) {
            events->emit(event, payload);
          });
        }
        return address->shown();
      });
      !serving) {
    spdlog::warn("[CUENTAS] otra apertura de esta carpeta no podrá pasar sus argumentos: {}", serving.error().message);
  }
  auto rendezvous = p2p::unbounded_channel<p2p::PeerId>();
  auto media_wishes = std::make_shared<swarm_task::MediaWishes>();
  on_runtime(node.runtime, [&] {
    auto subscribe_topic = [&io = node.runtime.io(), weak = weak_state(node)](std::string topic) {
      if (auto state = weak.lock()) p2p::spawn(io, state->subscribe_topic(std::move(topic)));
    };
    auto prepare_chat_record = [weak = weak_state(node)](const std::string& chat_id) {
      if (auto state = weak.lock()) state->groups->neighbours()->prepare_chat_record(chat_id);
    };
    auto start_group_backfill = [weak = weak_state(node)](const std::string& group_id, std::int64_t newest,
                                                          p2p::Duration delay) {
      if (auto state = weak.lock()) spawn_nerve_history_request(*state, group_id, newest, delay, "Nerve fallback");
    };
    auto pchat = pchat::node_pchat_runtime(
        node.runtime.io(),
        {node.store, keypair, node.alive_nerves, node.state->relay_memory, node.state->timers, node.state->account,
         std::move(subscribe_topic), std::move(prepare_chat_record), std::move(start_group_backfill)},
        pchat_app_handle(node), *network_key);
    node.pchat = pchat;
    node.state->pchat_service = pchat->service;
    node.state->private_chat_ids->set(pchat::pchat_global());
    pchat::start_activation_tasks(*node.state, pchat->service, pchat->spawn);
    // Both are parts of the state: the groups hold the chat's service weakly, as the service
    // holds the state.
    node.state->groups->set_membership_listener([weak = std::weak_ptr<pchat::PchatService>(pchat->service)] {
      if (auto service = weak.lock()) service->contacts_wake().notify();
    });
    // The tasks' copy of the state is taken once the private chat's service is in it.
    SetupTaskHandles handles{&node.runtime.io(), *node.state, interface_emit(node), {}, {}, {}, media_wishes, {}, {}};
    handles.rendezvous_targets = std::make_shared<p2p::Receiver<p2p::PeerId>>(std::move(rendezvous.second));
    handles.derived_fetch_dispatcher = [&io = node.runtime.io(), derived] { p2p::spawn(io, derived->dispatcher()); };
    if (node.media_server && node.media_server->debug_fetch) {
      handles.debug_fetch_dispatcher = [queue = node.media_server->debug_fetch, wishes = node.media_server->wishes] {
        queue->start_dispatcher(wishes);
      };
    }
    handles.pchat_startup_task = [&io = node.runtime.io(), service = pchat->service] {
      p2p::spawn(io, p2p::boxed(pchat::resume_chats_at_start(service)));
    };
    handles.delayed_pchat_start = [&io = node.runtime.io(), pchat] {
      p2p::spawn(io, p2p::boxed(pchat::delayed_pchat_start(pchat)));
    };
    start_task_slots(setup_task_slots(handles));
    downloads::start_node_availability(*node.state, interface_emit(node));
    media_folder_steps(*node.store, account);
    rebuild_group_stats_once(*node.store);
  });
  auto swarm_task = node_swarm_task_context(node, account, *identity);
  swarm_task->media_wishes = media_wishes;
  if (auto service = node.state->pchat_service) {
    swarm_task->note_group_left = [service](const std::string& group_id) { pchat::note_group_left(*service, group_id); };
  }
  swarm_task->gossip_delivered = [targets = std::move(rendezvous.first)](const p2p::PeerId& peer) mutable {
    (void)targets.try_send(peer);
  };
  start_outboxes(node, *swarm_task, *network_key);
  start_network_task(node, account, std::move(swarm_task));
  spdlog::info("[INIT] nodo listo: {}, en la red como {}", identity->peer_id.to_base58(), network_peer.to_base58());
  out << identity->peer_id.to_base58() << std::endl;
  return {};
}

void stop_node(RunningNode& node) {
  spdlog::info("[INIT] parando el nodo");
  // The probes of announced hosts and the router's search block threads of the blocking pool,
  // which the exit waits for.
  net_discovery::probe_gate()->stop();
  upnp_stop_signal()->raise();
  // The swarm's and the hand-over's sockets belong to the runtime: they go there, before it stops.
  on_runtime(node.runtime, [&] {
    node.instance.stop_serving();
    if (node.network) node.network->stop();
    node.swarm.reset();
  });
}

}  // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const core::DataProtection& protection, const WaitForStop& wait_for_stop) {
  return run(args, out, err, protection, [&](InterfaceStart&) -> tl::expected<void, std::string> {
    spdlog::info("[VENTANA] sin ventana todavía: el nodo corre sin interfaz hasta que lo paren");
    wait_for_stop();
    return {};
  });
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const core::DataProtection& protection, const RunInterface& run_interface) {
  // A command line refused, or one asking for help or the version, is answered before anything
  // is read, created, handed over or started.
  auto launch = read_launch_args(args);
  if (!launch) {
    err << launch.error() << '\n';
    return kUsageRefused;
  }
  if (launch->answer) {
    out << *launch->answer;
    return 0;
  }
  auto data_root = prepare_data_root(launch->data_dir);
  if (!data_root) {
    err << data_root.error().message << '\n';
    return 1;
  }
  auto claim = claim_data_root(*data_root, args);
  if (!claim) {
    err << claim.error().message << '\n';
    return 1;
  }
  if (const auto* handed = std::get_if<HandedOver>(&*claim)) {
    out << "Corvetail ya está abierto con esta carpeta de datos: se le han pasado los argumentos\n";
    if (!handed->interface_address.empty()) out << "Interfaz: " << handed->interface_address << '\n';
    return 0;
  }
  const auto active = core::resolve_active_account(*data_root);
  if (!create_account_folder(active.folder)) {
    err << "Failed to create data dir\n";
    return 1;
  }
  auto log = install_logging(active.folder, log_filter_from_environment());
  if (!log) {
    err << "Unable to install global subscriber: " << log.error().message << '\n';
    return 1;
  }
  if (active.note) spdlog::warn("[CUENTAS] {}", *active.note);
  auto account_folder = account_folder_after_split(*data_root, active.folder, protection);
  if (!account_folder) {
    err << "Failed to create data dir\n";
    return 1;
  }
  const std::filesystem::path& account = *account_folder;
  // Whichever road restarts the program, it comes back on this root with this launch's lasting
  // options and, in a browser, at the page's address, read when the restart comes.
  ProgramRestart restart{restart_command(*data_root, args)};
  {
    RunningNode node{std::move(*log), Runtime(kRuntimeThreads), std::move(std::get<InstanceLock>(*claim))};
    restart.interface_address = [address = node.interface_address] { return address->get(); };
    node.restart = restart;
    if (auto started = start_node(node, *data_root, account, args, protection, out); !started) {
      spdlog::error("[INIT] arranque detenido: {}", started.error().text);
      err << fatal_line(started.error()) << '\n';
      stop_node(node);
      return 1;
    }
    // The interface comes after the whole node: every command it can call has what it needs.
    InterfaceStart interface{*node.state, node.runtime.io(), node.events, out, node.interface_address, launch->interface};
    auto ran = run_interface(interface);
    node.events->set_target(nullptr);
    if (!ran) {
      spdlog::error("[VENTANA] la interfaz no se abre: {}", ran.error());
      err << ran.error() << '\n';
      stop_node(node);
      return 1;
    }
    stop_node(node);
  }
  // A restart asked for starts the program again once the node is gone: its lock, its sockets
  // and its log are closed by then.
  if (restart_requested()) {
    restart_process(restart);
    return 1;
  }
  return 0;
}

}  // namespace corvetail::app
