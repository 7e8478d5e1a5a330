#pragma once
// SwarmCommand: what the application asks of the network task, which alone owns the main
// swarm. Commands travel on one bounded queue; a command that wants an answer carries the
// sending half of a one-shot reply, which the network task answers once. When the task drops
// a command unanswered (or the command never reaches it), the reply closes and the asking side
// sees that instead of waiting for ever.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/network_queues/lethe_sync_plan.hpp"
#include "app/network_queues/live_audience.hpp"
#include "core/history/comparison_failure.hpp"
#include "core/media/media_v2_codec.hpp"
#include "core/node/lethe_query_codec.hpp"
#include "core/node/media_digest_codec.hpp"
#include "core/node/pin_request_codec.hpp"
#include "core/node/repl_query_codec.hpp"
#include "core/node/sync_codec.hpp"
#include "core/records/group.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

/// Capacity of the command queue: large enough that senders almost never wait.
inline constexpr std::size_t kSwarmCommandCapacity = 1'000'000;

/// One item of a reconciliation request: an id of 1 to 128 bytes and a value below 2^64 - 1.
struct ReconItem {
  Bytes id;
  std::uint64_t value = 0;
};

/// A reconciliation request's answer (a round's reply, or the fetched items), or how it failed:
/// one failure type from the asking command to the network task and back.
using ReconAnswer = tl::expected<core::recon::Response, core::ReconRequestFailure>;

/// Where the outcome of one lookup of a group card in the distributed hash table arrives: the
/// group the card describes, or nothing when none was found or it could not be opened.
using GroupLookup = p2p::OneshotReceiver<std::optional<core::Group>>;

/// The history page a peer answered with, once the saver stored it.
using HistoryAnswer = core::HistorySyncResponse;

/// A provider that a download's provider search found, with the time since the search began.
struct ProviderFound {
  std::uint64_t search = 0;
  p2p::PeerId peer;
  p2p::Duration elapsed{};
};
/// The end of a download's provider search: how the lookup went and how long it took.
struct ProviderSearchEnded {
  std::uint64_t search = 0;
  bool failed = false;
  std::uint32_t requests = 0;
  std::uint32_t successes = 0;
  std::uint32_t failures = 0;
  p2p::Duration elapsed{};
};
using ProviderSearchReport = std::variant<ProviderFound, ProviderSearchEnded>;
/// Where a download's provider search reports; unbounded, so the network task never waits on it.
using ProviderSearchListener = p2p::Sender<ProviderSearchReport>;

namespace command {

struct Dial {
  std::optional<p2p::OneshotSender<Result<void>>> reply;
  p2p::Multiaddr address;
};
/// Opens one more listener; the listener's fate reaches the swarm events, not the sender.
struct ListenOn {
  p2p::Multiaddr address;
};
/// Dials the peer at exactly these addresses, through the dial budget.
struct DialWithAddresses {
  p2p::PeerId peer;
  std::vector<p2p::Multiaddr> addresses;
};
/// Dials the peer at whatever addresses the behaviours know for it.
struct DialPeerId {
  p2p::PeerId peer;
};
/// Asks for an echo on every connection of a peer suspected of holding a dead one.
struct ProbeConnection {
  p2p::PeerId peer;
};
/// Asks for an echo on every connection of every connected peer: this process was stopped for a
/// while, and the peers may have dropped the connections it still holds.
struct ProbeAllConnections {};
/// Closes every connection of the peer.
struct DisconnectPeer {
  p2p::PeerId peer;
};
/// Refreshes the routing table.
struct KadBootstrap {};
/// Announces the node in the distributed hash table as a holder of the media object.
struct StartProviding {
  std::string cid;
};
/// The peers that announced holding the media object, once the lookup ends.
struct FindMediaProviders {
  std::string cid;
  p2p::OneshotSender<std::set<p2p::PeerId>> reply;
};
/// A download's provider search: every new provider, then the end, go to `listener`.
struct FindDownloadProviders {
  std::string cid;
  std::uint64_t search = 0;
  ProviderSearchListener listener;
};
struct PutRecord {
  Bytes key;
  Bytes value;
};
struct Subscribe {
  std::optional<p2p::OneshotSender<Result<void>>> reply;
  std::string topic;
};
struct AddPeerAddress {
  p2p::Multiaddr address;
  p2p::PeerId peer;
};
struct GetConnectedPeers {
  p2p::OneshotSender<std::vector<p2p::PeerId>> reply;
};
/// The text form of every address every listener of the swarm listens on.
struct GetListenAddresses {
  p2p::OneshotSender<std::vector<std::string>> reply;
};
/// Connected peers less the network task's two exclusion sets.
struct GetMediaSourcePeers {
  p2p::OneshotSender<std::vector<p2p::PeerId>> reply;
};
struct FindGroupMembers {
  std::string group_id;
  p2p::OneshotSender<std::set<p2p::PeerId>> reply;
};
/// One page's missing thumbnails in batches: asked of the connected siblings (the account's
/// other devices) first, the Nerve nodes when none is connected or a sibling lacks some.
struct RequestPageThumbs {
  std::string group_id;
  std::vector<std::string> cids;
  std::vector<p2p::PeerId> siblings;
  std::vector<p2p::PeerId> nerves;
};
/// Where the answers of a history request go.
struct HistoryToReply {
  p2p::OneshotSender<HistoryAnswer> reply;
};
struct HistoryToReplyWithFirstAnswer {
  p2p::OneshotSender<std::monostate> first_answer;
  p2p::OneshotSender<HistoryAnswer> reply;
};
struct HistoryToSaver {};
using HistoryRoute = std::variant<HistoryToReply, HistoryToReplyWithFirstAnswer, HistoryToSaver>;
struct RequestHistory {
  HistoryRoute route;
  std::string group_id;
  p2p::PeerId peer;
  std::uint64_t since = 0;
  /// Within second `since`, the row of the peer's previous page the page starts after.
  std::optional<std::string> after_row{};
};
/// Asks every connected peer known to hold the group (its devices, members, peers seen in it or
/// on its topic; app/swarm_task/members/member_history.hpp) for the history after `since`; the
/// pages go to the history saver.
struct RequestHistoryFromMembers {
  std::string group_id;
  std::uint64_t since = 0;
  /// The members the group's own rows prove (its writers and creator, accounts or peers), read
  /// from the store with the request: members whether or not they were ever seen here.
  std::vector<p2p::PeerId> members;
};
/// Asks each listed peer that is connected how much new media it holds for the groups (read
/// markers, at most 256); the answers are not reported back.
struct QueryMediaDigest {
  std::vector<p2p::PeerId> peers;
  std::vector<core::DigestEntry> groups;
};
// The lethe-query requests. A node that does not run the protocol drops them (their replies
// close); a failed request answers false, empty bytes or its failure text.
struct LetheListByShard {
  p2p::PeerId peer;
  core::lethe_request::ListByShard request;
  p2p::OneshotSender<Result<core::lethe_response::ListByShardResp>> reply;
};
struct LetheHasCid {
  p2p::PeerId peer;
  std::string cid;
  p2p::OneshotSender<bool> reply;
};
struct LetheHasCids {
  std::vector<std::string> cids;
  p2p::PeerId peer;
  p2p::OneshotSender<Bytes> reply;
};
/// Offers the object for backup; the answer is whether the peer took the offer.
struct LetheNotify {
  p2p::PeerId peer;
  core::lethe_request::Notify request;
  p2p::OneshotSender<bool> reply;
};
/// The peer's verdict on a pushed attestation and the attestations a query gets back are taken
/// in by the node itself, with no one waiting.
struct AttestationPush {
  p2p::PeerId peer;
  core::Attestation attestation;
};
struct AttestationQuery {
  p2p::PeerId peer;
  std::vector<std::string> cids;
};
/// What the network task tells the sender of a tracked whole-object request: first the peers
/// it asked, then one outcome per peer (a failure kind 0-4, 8 for "does not have it", or how the
/// answer was kept: 5 lost, 6 stored, 7 already stored, 10 wrong bytes, 11 blocked). The queue
/// ends when every asked peer's outcome is in.
struct MediaTrackAsked {
  std::vector<p2p::PeerId> peers;
};
struct MediaTrackOutcome {
  std::uint8_t kind = 0;
  p2p::PeerId peer;
};
using MediaTrackEvent = std::variant<MediaTrackAsked, MediaTrackOutcome>;
using MediaTracker = p2p::Sender<MediaTrackEvent>;
/// A whole-object request whose sender follows each asked peer's outcome: to the listed peers,
/// or (broadcast) to every connected app but them.
struct RequestMediaTracked {
  std::string cid;
  bool broadcast = false;
  std::vector<p2p::PeerId> peers;
  MediaTracker tracker;
};
struct RequestMediaFromAll {
  std::string cid;
  std::vector<std::string> group_ids;  // at most 8
};
/// Asks one peer for each object whole (a media, a thumbnail), except those already asked of it
/// and unanswered.
struct RequestMediaFromPeer {
  p2p::PeerId peer;
  std::vector<std::string> cids;
};
/// Asks the peer for the object's size and MIME type (a media v2 META request).
struct RequestMediaChunk {
  std::string cid;
  p2p::PeerId peer;
  p2p::OneshotSender<Result<core::MediaV2Meta>> reply;
};
/// Asks the peer for a byte range of the object (a media v2 CHUNK request).
struct RequestChunkRange {
  std::string cid;
  p2p::PeerId peer;
  std::uint64_t offset = 0;
  std::uint64_t ledger_value = 0;
  p2p::OneshotSender<Result<Bytes>> reply;
  std::uint32_t length = 0;
  /// Non-zero for the test of a copy the peer claims: for at most this long, while its answer
  /// is awaited, no peer is served any of these bytes.
  p2p::Duration copy_test_limit{};
};
struct ReconExchange {
  Bytes group_id;
  Bytes payload;
  p2p::PeerId peer;
  std::array<std::uint8_t, 16> token{};
  p2p::OneshotSender<ReconAnswer> reply;
  std::uint8_t flag = 0;
};
struct ReconRequest {
  Bytes group_id;
  std::vector<ReconItem> items;
  p2p::PeerId peer;
  std::array<std::uint8_t, 16> token{};
  p2p::OneshotSender<ReconAnswer> reply;
};

/// The node's public IP as an outside service saw it; the loop derives public addresses from
/// every listen address seen so far.
struct SetPublicIp {
  std::string ip;
};

/// A public address of the node that the router's port mapping made; the swarm takes it as
/// confirmed.
struct AddExternalAddress {
  p2p::Multiaddr address;
};

/// Announces the node in the distributed hash table as a member of the group.
struct StartProvidingGroup {
  std::string group_id;
};
/// Starts a lookup of the record under `key` and answers at once with where its outcome will
/// arrive; the lookup runs on whether or not anyone waits for it.
struct KadQuery {
  Bytes key;
  p2p::OneshotSender<GroupLookup> reply;
};
/// Does nothing; the keepalive thread watches that the loop still takes commands.
struct KeepAlive {};
/// One gossip publication; nothing is retried when gossipsub refuses it.
struct Publish {
  std::string topic;
  Bytes data;
};
/// A send into a group or a private chat, its row already stored: published now, or kept in the
/// live outbox until someone of the topic listens.
struct PublishLive {
  std::string topic;
  std::string send_id;
  Bytes data;
  LiveAudience audience = LiveAudience::PrivateChat;
};
/// Publishes what the live outbox holds for every topic, and deletes the rows that settled.
struct FlushLiveOutbox {};
/// The Lethe role was just switched on: one scan of the node's own messages and one sync pass
/// with the other holders now, rather than at the next start and the next sync round.
struct StartLethePasses {};
/// Drops every send the live outbox keeps for the topic, from memory and from the store.
struct ForgetLiveTopic {
  std::string topic;
};
struct Unsubscribe {
  std::string topic;
};
/// Publishes data taken from the topic once more to each of the topic's peers, whether or not
/// gossip's mesh holds them there: what every member in reach must hear before this node leaves
/// the topic, since a member that joined again a moment ago stays outside the mesh for a while.
struct HandOn {
  std::string topic;
  Bytes data;
};
/// Starts the group's history backfill run on the network task; answers false when a run of
/// the group is already going (or the node keeps no history exchange). `plan` says where the
/// run starts and whom it trusts; `plan_run_kind` gives the kind the registry holds it as.
struct StartHistoryBackfill {
  std::string group_id;
  LetheSyncPlan plan;
  p2p::OneshotSender<bool> reply;
  /// The user opened the group: its sources given up for leaving requests unanswered may be
  /// asked again.
  bool opened = false;
};
/// One replica query per peer; answered with one receiver per peer, in the order of `peers`.
struct ReplQuery {
  std::vector<p2p::PeerId> peers;
  std::string group_id;
  p2p::OneshotSender<std::vector<p2p::OneshotReceiver<Result<core::ReplQueryResponse>>>> reply;
};

/// Asks every Nerve node connected now to pin each content id (with its counted holders).
struct SmartPin {
  std::vector<core::PinRequest> pins;
};

}  // namespace command

using command::MediaTrackAsked;
using command::MediaTrackEvent;
using command::MediaTracker;
using command::MediaTrackOutcome;

struct SwarmCommand {
  std::variant<command::Dial, command::PutRecord, command::Subscribe, command::AddPeerAddress,
               command::GetConnectedPeers, command::GetMediaSourcePeers, command::FindGroupMembers,
               command::RequestHistory, command::LetheHasCids, command::RequestMediaFromAll,
               command::RequestMediaFromPeer,
               command::RequestChunkRange, command::ReconExchange, command::ReconRequest,
               command::SetPublicIp, command::KeepAlive, command::StartProvidingGroup, command::Publish,
               command::PublishLive, command::FlushLiveOutbox, command::StartLethePasses, command::Unsubscribe, command::GetListenAddresses,
               command::ReplQuery, command::KadQuery, command::AddExternalAddress,
               command::StartHistoryBackfill, command::ListenOn, command::DialWithAddresses, command::DialPeerId,
               command::ProbeConnection, command::ProbeAllConnections, command::DisconnectPeer, command::KadBootstrap, command::StartProviding,
               command::FindMediaProviders, command::FindDownloadProviders, command::RequestHistoryFromMembers,
               command::QueryMediaDigest, command::RequestMediaChunk, command::RequestPageThumbs,
               command::RequestMediaTracked, command::SmartPin, command::LetheListByShard, command::LetheHasCid,
               command::LetheNotify, command::AttestationPush, command::AttestationQuery, command::ForgetLiveTopic,
               command::HandOn>
      value;
};

using SwarmCommandSender = p2p::Sender<SwarmCommand>;
using SwarmCommandReceiver = p2p::Receiver<SwarmCommand>;

}  // namespace corvetail::app
