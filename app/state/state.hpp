#pragma once
// AppState: the one set of handles through which every command and background task reaches
// the running node's shared parts: the network task's command queue, the store (once start-up
// has filled it) and the shared registries. Copies share everything; a copy only adjusts
// reference counts. No lock of AppState is held across a wait.
//
// The network operations put one SwarmCommand on the queue and, for most, wait for the answer
// on a one-shot reply that travels inside the command. They return futures: a task polls them,
// a coroutine awaits them through the runtime's adapter. Wait rules:
//   - "wait for room": as long as the queue is full; a closed queue ends the wait at once;
//   - "10 s for room": gives up after 10 s (the network task is saturated);
//   - answers are awaited without a limit unless the operation names one.
// When the network task has ended, every operation ends at once with its "dropped" result.
//
//   AppState state(swarm_tx, timers);
//   state.store_cell->set(store);
//   auto peers = state.connected_peers();   // BoxFuture<std::vector<PeerId>>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/network_queues/live_send_room.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/network_queues/tracked_media_request.hpp"
#include "app/program/launch_args.hpp"
#include "app/program/startup_items.hpp"
#include "app/state/firewall_consent_slot.hpp"
#include "app/state/foreground_flag.hpp"
#include "app/state/media/content_filter.hpp"
#include "app/state/media/granted_paths.hpp"
#include "app/state/media/media_server_base.hpp"
#include "app/state/media/thumb_fallback_queue.hpp"
#include "app/state/media/vault_parts.hpp"
#include "app/state/media_health.hpp"
#include "app/state/members/member_count_cache.hpp"
#include "app/state/members/unproven_sightings.hpp"
#include "app/state/nerve_list.hpp"
#include "app/state/nerve_outlet.hpp"
#include "app/state/private_chat_ids.hpp"
#include "app/state/nerve_role.hpp"
#include "app/state/network/connection_status.hpp"
#include "app/state/network/device_certificate_check.hpp"
#include "app/state/network/discovery_sets.hpp"
#include "app/state/network/lethe_cells.hpp"
#include "app/state/network/network_stats_registry.hpp"
#include "app/state/network/nostr_cells.hpp"
#include "app/state/nerve_registry.hpp"
#include "app/state/restore_status.hpp"
#include "app/state/shared_peer_set.hpp"
#include "app/state/shared_sync_tracker.hpp"
#include "app/state/state_account.hpp"
#include "app/state/state_groups.hpp"
#include "app/state/state_media_holders.hpp"
#include "app/state/state_publish.hpp"
#include "app/state/transfer_tables.hpp"
#include "app/state/uploads/confirmed_copies.hpp"
#include "app/state/uploads/leave_guard.hpp"
#include "app/state/uploads/replication_cells.hpp"
#include "app/state/uploads/uploads_snapshot.hpp"
#include "core/groups/live_recheck.hpp"
#include "core/history/backfill_registry.hpp"
#include "core/history/run_ends.hpp"
#include "core/history/wake_horizon.hpp"
#include "core/node/relay_memory.hpp"
#include "core/node/sibling_link_table.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

namespace downloads {
struct DownloadParts;
}
struct MediaPeerCache;
class MediaNeighbourServices;
class MediaCommandState;
struct AliveNerveUrls;
namespace pchat {
class PchatService;
}

/// The store handle, written once by start-up right after AppState is built.
class StoreCell {
 public:
  /// False (and nothing changes) when the cell was already set.
  bool set(core::SqliteStorePtr store);
  /// Absent until set.
  core::SqliteStorePtr get() const;

 private:
  mutable std::mutex mutex_;
  core::SqliteStorePtr store_;
};

/// The failure text of an answer that never came because the network task dropped it.
inline constexpr const char* kNetworkTaskDropped = "Network task dropped";

inline constexpr std::size_t kReconGroupIdMax = 256;
inline constexpr std::size_t kReconPayloadMax = 262'144;
inline constexpr std::size_t kReconItemsMax = 500;
inline constexpr std::size_t kReconItemIdMax = 128;
/// Groups of a content id named in a broadcast media request.
inline constexpr std::int64_t kMediaRequestGroupsMax = 8;

enum class HistoryRequestError { NotQueued, ReplyDropped, Deadline, FirstAnswerLate };

class DownloadLanes;

/// What a new state's downloads are made of: the scheduler's records and the lanes the media
/// commands hand their requests to.
struct DownloadsMade {
  std::shared_ptr<downloads::DownloadParts> parts;
  std::shared_ptr<DownloadLanes> lanes;
};

/// What the downloads read of the new state.
struct DownloadInputs {
  SwarmCommandSender commands;
  std::shared_ptr<p2p::TimerSource> timers;
  std::shared_ptr<MediaHolderCache> holders;
  std::shared_ptr<swarm_task::LetheRegistry> lethe_registry;
  /// The account folder once start-up opens it.
  std::shared_ptr<const AccountCell> account;
};

/// Builds the downloads of a new state. The scheduler stands above the state, so the state
/// names its parts without knowing them: whoever builds a state hands in
/// `downloads::make_download_parts` (see downloads/download_parts.hpp).
using DownloadPartsMaker = DownloadsMade (*)(DownloadInputs inputs);

class AppState {
 public:
  /// `timers` measures every wait limit (the hand-driven clock in tests).
  AppState(SwarmCommandSender swarm_tx, std::shared_ptr<p2p::TimerSource> timers, DownloadPartsMaker make_downloads);

  SwarmCommandSender swarm_tx;
  std::shared_ptr<p2p::TimerSource> timers;
  std::shared_ptr<StoreCell> store_cell = std::make_shared<StoreCell>();
  std::shared_ptr<MediaHolderCache> media_holders;
  std::shared_ptr<VerifyingMedia> verifying_media = std::make_shared<VerifyingMedia>();
  /// The open group and the group commands' gossip.
  std::shared_ptr<GroupParts> groups = std::make_shared<GroupParts>();
  /// The invitation file and deep link of the command line, until the interface takes them.
  std::shared_ptr<StartupItems> startup_items = std::make_shared<StartupItems>();
  /// The running identity, its recovery phrase and the own profile (start-up fills it).
  std::shared_ptr<AccountCell> account = std::make_shared<AccountCell>();
  /// Where group publications go (the network side plugs in; see state_publish.hpp).
  std::shared_ptr<GossipOutletCell> gossip_outlet = std::make_shared<GossipOutletCell>();
  /// Whether a new live send has room to wait (the live outbox plugs in at start-up).
  std::shared_ptr<LiveSendRoomCell> live_send_room = std::make_shared<LiveSendRoomCell>();
  /// Held over the send of an own text that carries a send id (core/store/sent_texts.hpp): a
  /// page's call and the same text offered again by its reload may come at once, and make one
  /// message.
  std::shared_ptr<std::mutex> own_text_sends = std::make_shared<std::mutex>();
  /// The peers known to be Nerve nodes.
  std::shared_ptr<NerveRegistry> nerve_peer_ids = std::make_shared<NerveRegistry>();
  /// The Nerve nodes identified in this run, as the user is shown them.
  std::shared_ptr<NerveList> nerve_list = std::make_shared<NerveList>();
  /// The node's own Nerve role (start-up reads it from the settings).
  std::shared_ptr<NerveRoleCell> nerve_role = std::make_shared<NerveRoleCell>();
  /// The latest statistics report of each Nerve node, as the network task hears them.
  std::shared_ptr<swarm_task::NetworkStatsRegistry> nerve_stats = std::make_shared<swarm_task::NetworkStatsRegistry>();
  /// The account's other devices connected now.
  std::shared_ptr<core::SiblingLinkTable> device_peers = std::make_shared<core::SiblingLinkTable>();
  /// Which account each peer's device belongs to: the network task records the certificates
  /// peers announce, the member counts read it. Start-up replaces it with one that knows the
  /// own account before anything copies the state.
  std::shared_ptr<swarm_task::SharedDeviceRegistry> device_registry =
      std::make_shared<swarm_task::SharedDeviceRegistry>();
  std::shared_ptr<MemberCountCache> member_count_cache = std::make_shared<MemberCountCache>();
  /// The peers seen on each group that its proof does not count yet (a subscription, a lookup),
  /// for a few minutes; the member counts note and read them.
  std::shared_ptr<UnprovenSightings> unproven_sightings = std::make_shared<UnprovenSightings>();
  std::shared_ptr<SharedSyncTracker> group_sync_tracker = std::make_shared<SharedSyncTracker>();
  /// The running history backfills, one per group at most (the network task drives them). A fill
  /// that ends takes the group's sync state out of its fill.
  std::shared_ptr<core::BackfillRegistry> history_backfills;
  /// How those runs ended, for the tasks that wait for one they asked for.
  std::shared_ptr<core::RunEnds> history_run_ends = std::make_shared<core::RunEnds>();
  /// The catch-up state of the group open on screen.
  std::shared_ptr<core::LiveRecheck> live_recheck = std::make_shared<core::LiveRecheck>();
  /// Where the history ends for the catch-ups just after a pause of the process (the network
  /// task's keepalive thread notes it).
  std::shared_ptr<core::WakeHorizon> wake_horizon = std::make_shared<core::WakeHorizon>();
  /// The user's uploads in progress and the download scheduler's running downloads.
  std::shared_ptr<UploadTable> uploads = std::make_shared<UploadTable>();
  /// The own files no storage node has confirmed yet, what the interface was last shown of
  /// them and the copies storage nodes confirmed.
  std::shared_ptr<NetworkUploads> network_uploads = std::make_shared<NetworkUploads>();
  std::shared_ptr<UploadsSnapshotCell> uploads_snapshot = std::make_shared<UploadsSnapshotCell>();
  std::shared_ptr<ConfirmedCopies> confirmed_copies = std::make_shared<ConfirmedCopies>();
  /// The replication of own pieces to Lethe nodes (`confirmed_copies` is its census).
  ReplicationCells replication;
  std::shared_ptr<ActiveDownloadBoard> active_downloads = std::make_shared<ActiveDownloadBoard>();
  /// Whether the application is in the foreground; a desktop window counts as always shown.
  std::shared_ptr<ForegroundFlag> foreground = std::make_shared<ForegroundFlag>();
  /// The connectivity record the network task keeps and the settings show.
  swarm_task::ConnectionStatusPtr connection_status = std::make_shared<swarm_task::ConnectionStatus>();
  /// The download scheduler's shared records: sources and their searches, parks, availability.
  std::shared_ptr<downloads::DownloadParts> downloads;
  /// Where the local media server answers ("http://127.0.0.1:<port>/<key>").
  std::shared_ptr<MediaServerBase> media_server_base = std::make_shared<MediaServerBase>();
  /// The sealed HLS pieces this node serves to peers, shared with the media server.
  std::shared_ptr<MediaPeerCache> media_peer_cache;
  /// Thumbnails a peer's batch did not bring, for the fetcher that asks them one by one.
  std::shared_ptr<swarm_task::ThumbFallbackQueue> thumb_fallback = std::make_shared<swarm_task::ThumbFallbackQueue>();
  /// The files the user handed to the page in this launch; the only ones a send may read.
  std::shared_ptr<GrantedPaths> granted_paths = std::make_shared<GrantedPaths>();
  /// The Nostr client once it runs, the user's Nostr key and the relay status.
  nostr::NostrCells nostr;
  /// What the discovery tasks learn and share with the network task.
  nostr::DiscoverySets discovery;
  /// The Lethe role's settings and the attestations heard of other nodes' copies.
  LetheCells lethe;
  /// Holds the window's close while a storage node known now could still confirm an own file
  /// (declared after `discovery`, `lethe` and `replication`, whose cells it reads).
  std::shared_ptr<LeaveGuard> leave_guard =
      std::make_shared<LeaveGuard>(network_uploads, timers, storage_nodes_of(known_lethe_sources()));
  /// Where a new entry of the Nerve outbox gets its first push at once.
  std::shared_ptr<NerveOutletCell> nerve_outlet = std::make_shared<NerveOutletCell>();
  /// How many reachable holders each of the user's own media objects has (the health report).
  std::shared_ptr<MediaHealthTable> media_health = std::make_shared<MediaHealthTable>();
  /// The firewall task's question to the user, while it waits.
  std::shared_ptr<firewall::FirewallConsentSlot> firewall_consent = std::make_shared<firewall::FirewallConsentSlot>();
  /// The Lethe, private-chat and account-state services that sending and withdrawing media
  /// use; start-up installs the node's (tests that send or withdraw media their own).
  std::shared_ptr<MediaNeighbourServices> media_neighbours;
  /// The blocklist in memory (start-up fills it from the store, each blocklist update again).
  ContentFilterPtr content_filter = std::make_shared<ContentFilter>();
  /// The community moderation switch (setting "moderation:filter_enabled", account key "mod/filter").
  std::shared_ptr<std::atomic<bool>> moderation_filter = std::make_shared<std::atomic<bool>>(true);
  /// The media commands' records: fetches in flight, attention, gestures, seeks, deferred
  /// prefetches, the lanes' switches and the lanes themselves.
  std::shared_ptr<MediaCommandState> media_commands;
  /// The Nerve nodes' HTTP addresses found alive in this run (start-up sets it; none before).
  std::shared_ptr<AliveNerveUrls> alive_nerves;
  /// How store and Nerve nodes are reached: store peers met at identify, the peer behind each
  /// node URL (start-up sets it; none before).
  std::shared_ptr<core::RelayMemory> relay_memory;
  /// The private chat's service (start-up sets it before the interface opens; none before).
  std::shared_ptr<pchat::PchatService> pchat_service;
  /// The private chats the process knows, which answer the send path before the store does.
  std::shared_ptr<PrivateChatIdsCell> private_chat_ids = std::make_shared<PrivateChatIdsCell>();
  /// The own objects published in this run, the backups confirmed and the vault's neighbours.
  std::shared_ptr<VaultParts> vault = std::make_shared<VaultParts>();
  /// The account restore's last status, as its follow-up task made it.
  std::shared_ptr<RestoreStatusCell> restore_status = std::make_shared<RestoreStatusCell>();

  /// Where the Lethe nodes known now are read from (see known_lethe_nodes.hpp).
  KnownLetheSources known_lethe_sources() const {
    return {discovery.lethe_registry, lethe.attestation_holders, replication, timers};
  }

  // ---- media holders and verification ----

  std::vector<p2p::PeerId> recent_media_holders(std::string_view cid) const { return media_holders->recent(cid); }
  void record_media_holders(std::string_view cid, std::span<const p2p::PeerId> peers) {
    media_holders->record(cid, peers);
  }
  bool is_media_verifying(std::string_view cid) const { return verifying_media->contains(cid); }

  // ---- network operations: wait for room, no answer ----

  p2p::BoxFuture<void> dial(p2p::Multiaddr address) const;
  p2p::BoxFuture<void> kad_op_9(Bytes key, Bytes value) const;
  p2p::BoxFuture<void> subscribe_topic(std::string topic) const;
  p2p::BoxFuture<void> add_peer_address(p2p::Multiaddr address, p2p::PeerId peer) const;
  /// The answers go to the history saver.
  p2p::BoxFuture<void> request_history(std::string group_id, p2p::PeerId peer, std::uint64_t since) const;

  // ---- network operations: wait for room, then for the answer ----

  /// The network task's dial outcome; "Network task dropped" when it never answers.
  p2p::BoxFuture<Result<void>> dial_with_reply(p2p::Multiaddr address) const;
  p2p::BoxFuture<Result<void>> subscribe_group(std::string topic) const;
  /// Empty when the network task never answers.
  p2p::BoxFuture<std::vector<p2p::PeerId>> connected_peers() const;
  /// The swarm's listen addresses as text; empty when the network task never answers.
  p2p::BoxFuture<std::vector<std::string>> listen_addresses() const;
  /// One receiver per peer for its replica answer, in the order of `peers`; empty when the
  /// network task never answers.
  p2p::BoxFuture<std::vector<p2p::OneshotReceiver<Result<core::ReplQueryResponse>>>> repl_query(
      std::vector<p2p::PeerId> peers, std::string group_id) const;
  /// Connected peers less the network task's exclusion sets; empty when it never answers.
  p2p::BoxFuture<std::vector<p2p::PeerId>> swarm_snapshot_15() const;
  /// Where the outcome of a lookup of the record under `key` will arrive (the caller waits on
  /// it with its own limit); "Network task dropped" when the network task never answers.
  p2p::BoxFuture<Result<GroupLookup>> kad_query(Bytes key) const;
  /// The providers of the media object the hash table names once its lookup ends; empty when
  /// the network task never answers.
  p2p::BoxFuture<std::set<p2p::PeerId>> find_media_providers(std::string cid) const;
  /// Peers that announced membership of the group; empty when the network task never answers.
  p2p::BoxFuture<std::set<p2p::PeerId>> kad_op_35(std::string group_id) const;
  /// True when the network task started a history backfill of the group following `plan`;
  /// false when one was already going or the network task never answers. `opened`: the user's
  /// opening of the group starts it.
  p2p::BoxFuture<bool> start_history_backfill(std::string group_id, LetheSyncPlan plan, bool opened = false) const;
  /// One answer byte per content id, in the order asked; absent when the answer does not come
  /// within 5 s or has another length.
  p2p::BoxFuture<std::optional<Bytes>> lethe_has_cids(std::vector<std::string> cids, p2p::PeerId peer) const;
  /// The peer's META answer for the object (its size, type and whether it serves it from its
  /// Lethe store), or the network side's failure text; "Network task dropped" when the network
  /// task never answers.
  p2p::BoxFuture<Result<core::MediaV2Meta>> request_media_chunk(std::string cid, p2p::PeerId peer) const;
  p2p::BoxFuture<Result<Bytes>> request_chunk_range(std::string cid, p2p::PeerId peer, std::uint64_t offset,
                                                    std::uint64_t ledger_value, std::uint32_t length) const;

  // ---- network operations with 10 s for room ----

  /// Looks the content id's groups up in the store (on the blocking-work pool), then asks
  /// every peer; gives up with a warning when the queue has no room for 10 s.
  p2p::BoxFuture<void> request_media_from_all(std::string cid) const;
  /// Asks the listed peers (or, with `broadcast`, every connected app but them) for the
  /// object, its progress followed on the request's queue, which the caller reads at once while
  /// it runs `queued`. Given up after 10 s without room, or refused by a closed queue, the
  /// command goes with a warning and the progress queue ends.
  TrackedMediaRequest request_media_tracked(std::string cid, bool broadcast, std::vector<p2p::PeerId> peers) const;
  /// The history answer within 75 s of queueing; with `first_answer_within`, the first answer
  /// must also come within that time.
  p2p::BoxFuture<tl::expected<HistoryAnswer, HistoryRequestError>> request_history_timed(
      std::string group_id, std::optional<p2p::Duration> first_answer_within, p2p::PeerId peer,
      std::uint64_t since) const;
  /// Refuses oversized arguments before queueing; the answer within 75 s of queueing.
  p2p::BoxFuture<ReconAnswer> recon_exchange(Bytes group_id, Bytes payload, p2p::PeerId peer,
                                             std::array<std::uint8_t, 16> token, std::uint8_t flag) const;
  p2p::BoxFuture<ReconAnswer> recon_request_items(Bytes group_id, std::vector<ReconItem> items, p2p::PeerId peer,
                                                  std::array<std::uint8_t, 16> token) const;

  /// Starts `request_media_from_all` in the background and returns at once. Off the runtime's
  /// threads it offers the command (without groups) to the queue and drops it when full.
  void request_media_from_all_detached(std::string cid) const;
};

}  // namespace corvetail::app
