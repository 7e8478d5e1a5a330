#pragma once
// SwarmTaskContext: what the handling of one swarm event or command reaches besides the event
// itself. The network task builds it once and hands it to every call; the handlers keep none of
// it afterwards. Shared parts are behind their own locks and may be cloned into spawned tasks.
//
// `spawn` runs work that touches the store or the disk at length off the network task (the
// blocking pool in the node; tests run it in place). `now_seconds` is the wall clock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/content_filter/media_content_filter.hpp"
#include "app/downloads/lethe/ingest_request.hpp"
#include "app/media_digest/media_digest_state.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/records/interface_events.hpp"
#include "app/state/network/lethe_cells.hpp"
#include "app/state/media/media_wishes.hpp"
#include "app/state/network/network_stats_registry.hpp"
#include "app/state/uploads/network_uploads.hpp"
#include "app/swarm_task/media_v2/media_peer_activity.hpp"
#include "app/swarm_task/media_v2/media_serve_checks.hpp"
#include "app/swarm_task/members/catch_up_relay.hpp"
#include "app/swarm_task/members/group_people.hpp"
#include "app/swarm_task/members/withdrawal_asks.hpp"
#include "app/swarm_task/messages/group_topic_subscribers.hpp"
#include "app/swarm_task/messages/live_outbox.hpp"
#include "app/swarm_task/signals/unvouched_withdrawals.hpp"
#include "core/crypto/group_key_wrap.hpp"
#include "core/groups/live_recheck.hpp"
#include "core/history/backfill_registry.hpp"
#include "core/history/run_ends.hpp"
#include "core/history/wake_horizon.hpp"
#include "core/messaging/message_contenders.hpp"
#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {
class ExcludedPeers;
class MediaHolderCache;
}  // namespace corvetail::app

namespace corvetail::app::swarm_task {

class SegmentRegeneration;
struct SharedDeviceRegistry;

struct SwarmTaskContext {
  core::SqliteStorePtr store;
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
  /// The account's own peer id in byte form (the identity the user's devices share).
  Bytes own_peer_id;
  /// True for devices the device registry maps to the own account; the own peer id always is.
  std::function<bool(const p2p::PeerId&)> is_sibling_device = [](const p2p::PeerId&) { return false; };
  /// The node's X25519 key-wrap secret, for key events addressed to this node.
  core::X25519Key key_wrap_secret{};
  std::filesystem::path data_folder;
  /// The network task's own command queue (publications of this subsystem go back through it).
  std::optional<SwarmCommandSender> commands;
  std::shared_ptr<MediaWishes> media_wishes = std::make_shared<MediaWishes>();
  /// What pages of sources not counted yet passed on (signals/unvouched_withdrawals.hpp).
  std::shared_ptr<UnvouchedWithdrawals> unvouched_withdrawals = std::make_shared<UnvouchedWithdrawals>();
  std::shared_ptr<LiveOutbox> live_outbox = std::make_shared<LiveOutbox>();
  /// Stores the media keys a received message carries; none until the media keys have an owner.
  core::MediaKeySaver save_media_keys;
  /// The latest statistics snapshot of each Nerve node.
  std::shared_ptr<NetworkStatsRegistry> network_stats = std::make_shared<NetworkStatsRegistry>();
  /// The history backfill runs, shared with the commands that cancel them.
  std::shared_ptr<core::BackfillRegistry> backfills = std::make_shared<core::BackfillRegistry>();
  std::shared_ptr<core::RunEnds> run_ends = std::make_shared<core::RunEnds>();
  /// The catch-up state of the group open on screen; a peer joining its topic may start a
  /// catch-up from the Nerve nodes.
  std::shared_ptr<core::LiveRecheck> live_recheck = std::make_shared<core::LiveRecheck>();
  /// Where the history ends for the catch-ups just after a pause of the process, which the
  /// keepalive thread notes; every catch-up reads its bound.
  std::shared_ptr<core::WakeHorizon> wake_horizon = std::make_shared<core::WakeHorizon>();
  /// The peers heard subscribing to each group's topic in this run; the member lookups count them.
  std::shared_ptr<GroupTopicSubscribers> group_subscribers = std::make_shared<GroupTopicSubscribers>();
  /// The members and the others seen in each group, as the store says, read by the network task
  /// for the history it serves and asks; none: the network task reads them from `store`.
  std::shared_ptr<GroupPeopleBook> group_people;
  /// The members asked for the withdrawals they hold, and when (members/withdrawal_asks.hpp).
  std::shared_ptr<WithdrawalAsks> withdrawal_asks = std::make_shared<WithdrawalAsks>();
  /// Which member pages each group's catch-up, and who waits for a turn (members/catch_up_relay.hpp).
  std::shared_ptr<CatchUpRelay> catch_up_relay = std::make_shared<CatchUpRelay>();
  /// Told each peer heard subscribing to a group's topic (a member of that group), once per
  /// group and peer as `group_subscribers` remembers them; never waits. None: nobody is told.
  std::function<void(const std::string& group_id, const p2p::PeerId& peer)> member_subscribed;
  /// Told every subscription a peer announces to any topic, repeats included; never waits.
  std::function<void(const std::string& topic, const p2p::PeerId& peer)> topic_subscribed =
      [](const std::string&, const p2p::PeerId&) {};
  /// Told each peer whose history request proved it holds the key of the group or private chat
  /// it names, repeats included, on the network task; never waits.
  std::function<void(const std::string& group_id, const p2p::PeerId& peer)> member_proved =
      [](const std::string&, const p2p::PeerId&) {};
  /// Told each row of a group stored from the topic, and each writer of rows a history page
  /// stored; never waits. None: nobody is told.
  std::function<void(const std::string& group_id, const p2p::PeerId& writer)> member_wrote;
  /// Told each peer whose proof of a group's key checked (in its request, its ask or its held
  /// answer), repeats included; never waits. None: nobody is told.
  std::function<void(const std::string& group_id, const p2p::PeerId& peer)> member_proof_checked;
  /// Told each peer that said on a group's topic that it left the group; never waits. None:
  /// nobody is told.
  std::function<void(const std::string& group_id, const p2p::PeerId& peer)> member_left;
  /// Told a group whose people a page from an own device changed here (the count is to be taken
  /// again); never waits. None: nobody is told.
  std::function<void(const std::string& group_id)> members_learned;
  /// Told the signed leaves new here that a history page brought (core/history/page_people.hpp),
  /// on the blocking pool the saver runs on. None: nobody is told.
  std::function<void(const std::string& group_id, const std::vector<core::DeleteGroupSignal>& leaves)> leaves_learned;
  /// Starts the catch-up of one recheck ticket beside the network task; none: nothing starts.
  std::function<void(core::RecheckTicket)> start_catch_up;
  /// Records in the replicated account state that the user left the group (start-up hands in
  /// the private chat's `note_group_left`; without a private chat nothing is recorded). Called
  /// on the blocking pool.
  std::function<void(const std::string& group_id)> note_group_left;
  std::function<void(std::function<void()>)> spawn = [](std::function<void()> job) { job(); };
  /// Whether the user stopped the object or a storage clean-up removed it at or after `asked`,
  /// and nobody has asked for it since (the whole-object answers to older asks are not kept);
  /// none removed by default.
  std::function<bool(const std::string& cid, p2p::Instant asked)> removed_since_asked =
      [](const std::string&, p2p::Instant) { return false; };
  /// Starts a source search for a received message's main file and records the holders it
  /// finds; none: no search.
  std::function<void(const std::string& cid)> search_media_sources = [](const std::string&) {};
  /// The account devices the peers proved; start-up shares the application's, else the network
  /// task makes one. None: a sender stands alone.
  std::shared_ptr<SharedDeviceRegistry> device_registry;
  /// Where a received message's sender and its devices are noted as holders of its main file;
  /// none: not noted.
  std::shared_ptr<MediaHolderCache> media_holders;
  /// Asks the connected peers for a received message's missing thumbnail object, and later the
  /// Nerve nodes; none: it is left to the page's thumbnail batches.
  std::function<void(const std::string& thumb_cid, const std::string& group_id)> fetch_thumbnail;
  std::function<std::int64_t()> now_seconds = [] { return core::store_now_seconds(); };
  /// Told the peer that delivered each gossip message (the rendezvous loop redials it once it
  /// is gone); never waits.
  std::function<void(const p2p::PeerId&)> gossip_delivered = [](const p2p::PeerId&) {};
  /// Asked before an object is served to a peer.
  std::shared_ptr<const MediaContentFilter> content_filter = std::make_shared<NoContentFilter>();
  /// Where serving turns when no file of an object is on disk.
  std::shared_ptr<MediaServeGate> media_serve_gate = std::make_shared<NoMediaServeGate>();
  /// HLS pieces rebuilt from whole videos for the whole-object protocol (the same object is the
  /// serving gate above in a node); none: pieces not on disk are answered empty.
  std::shared_ptr<SegmentRegeneration> segment_regeneration;
  /// Where the network task publishes the peers the layer-1 fetch never asks; none: unpublished.
  std::shared_ptr<ExcludedPeers> derived_exclusions;
  /// The own files not yet confirmed on a storage node, told of the chunks peers ask of them.
  NetworkUploadsPtr network_uploads = std::make_shared<NetworkUploads>();
  /// When each peer last sent a media v2 message.
  std::shared_ptr<MediaPeerActivity> media_peer_activity = std::make_shared<MediaPeerActivity>();
  /// What the peers' media digest answers say of new media in the groups.
  std::shared_ptr<MediaDigestState> media_digest = std::make_shared<MediaDigestState>();
  /// The account's key pair: an own device's page of a private chat is re-sealed with it; none:
  /// those rows are left out.
  std::shared_ptr<const p2p::Keypair> account_key;
  /// The Lethe role's settings, the attestations heard of other nodes' copies and the key the
  /// node's own attestations are signed with (none: a query is answered with none).
  LetheCells lethe;
  /// Hands an offer this node took to the Lethe ingest, false when its queue has no room; none
  /// while no ingest runs, and then no offer is taken.
  std::function<bool(downloads::IngestRequest)> take_lethe_offer;
};

}  // namespace corvetail::app::swarm_task
