#pragma once
// MediaV2Exchange: the node's side of the media v2 protocol on the network task. It admits
// peers' requests, notes every admitted CHUNK request with the upload tracker and hands the
// admitted ones to serving jobs, answers on a request's channel
// when its job's reply comes back through the loop, sends the node's own META and range
// requests, routes their responses to whoever waits, and repeats a request lost with one of
// several connections to its peer.
//
// While this node tests a copy a storage node claims (a random range of the piece asked of it
// and compared with the bytes here), no peer is served any byte of that range: a node that
// holds nothing could otherwise fetch it from this node, under its own id or any other it keeps
// connected, and answer with it. A request that meets an open test is held, not refused, and
// served once the test is answered or its time is up: a download of the piece by the user's
// other devices or by members waits for one round trip to the tested node (when that node
// stays silent, the test's 10 s and at most one 3 s upkeep after them) and fails nothing. A
// test answered only after its time is up counts as unanswered, whatever it brings: by then
// the range may have gone out.
//
// A request past the peer's rate limit is answered "rate limited" 10 s late, not at once
// (rate_refusals.hpp): a peer looping over its requests then asks no faster than its answers come.
//
// Everything here runs on the network task, one event at a time, so its tables need no lock;
// only the peer activity record is shared with other tasks. The swarm is reached through a
// MediaV2Port, which the network task makes of its swarm and tests fake.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/network_queues/net_loop_event.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/state/uploads/network_uploads.hpp"
#include "app/swarm_task/connections/peer_links.hpp"
#include "app/swarm_task/media_v2/lost_media_request.hpp"
#include "app/swarm_task/media_v2/media_peer_activity.hpp"
#include "app/swarm_task/media_v2/media_rate_window.hpp"
#include "app/swarm_task/media_v2/rate_refusals.hpp"
#include "app/swarm_task/media_v2/media_v2_pending.hpp"
#include "app/swarm_task/media_v2/media_v2_serving.hpp"
#include "p2p/protocols/request_response/event.hpp"

namespace corvetail::app::swarm_task {

using MediaV2SwarmEvent = p2p::request_response::RequestResponseEvent<core::MediaV2Request, core::MediaV2Response>;

/// What of the swarm the exchange uses besides sending requests.
class MediaV2Port : public MediaV2Sender {
 public:
  virtual bool is_connected(const p2p::PeerId& peer) const = 0;
  /// Closes every connection of the peer.
  virtual void disconnect_peer(const p2p::PeerId& peer) = 0;
};

/// Consecutive failed reply sends after which a peer's connections are closed.
inline constexpr std::uint32_t kMediaV2SendFailuresMax = 5;
/// A reply that took this long from admission to send is logged.
inline constexpr p2p::Duration kMediaV2SlowReply = std::chrono::seconds(5);
/// Peers' CHUNK requests held at once behind open copy tests; a request beyond them is turned
/// away as one too many, which a downloader tries again.
inline constexpr std::size_t kMediaV2HeldMax = 256;

struct MediaV2ExchangeParts {
  std::shared_ptr<MediaPeerActivity> activity = std::make_shared<MediaPeerActivity>();
  /// Starts the serving job of one admitted request off the network task.
  std::function<void(MediaV2ServeJob)> start_serving;
  /// Where range requests are stamped sent and their outcomes accounted.
  std::shared_ptr<downloads::ChunkLedger> ledger = std::make_shared<downloads::ChunkLedger>(p2p::Instant{});
  /// The peers' media requests of the current minute, counted with media v1's.
  std::shared_ptr<MediaRateWindow> rate_window = std::make_shared<MediaRateWindow>();
  /// The own files on their way to storage nodes: told of every admitted CHUNK request, the
  /// only sign of how much of a file has gone out.
  NetworkUploadsPtr uploads = std::make_shared<NetworkUploads>();
};

class MediaV2Exchange {
 public:
  explicit MediaV2Exchange(MediaV2ExchangeParts parts) : parts_(std::move(parts)) {}

  /// Sends a META request; the answer goes to the command's reply.
  void request_meta(command::RequestMediaChunk asked, MediaV2Sender& sender);
  /// Stamps the range request sent in the ledger (an untracked one when the command names no
  /// ledger request), sends a CHUNK request for it and files it; its outcome goes through the
  /// ledger to the command's reply. A copy test's range is held from every peer from `now` on.
  void request_range(command::RequestChunkRange asked, MediaV2Sender& sender, p2p::Instant now);

  /// One event of the swarm's media v2 member. `links` are the open connections by peer.
  void handle_event(MediaV2SwarmEvent event, MediaV2Port& port, const PeerLinks& links, p2p::Instant now);

  /// Sends a serving job's reply on its request's channel.
  void answer(loop_event::MediaV2Reply reply, MediaV2Port& port, p2p::Instant now);

  /// The upkeep: the copy tests whose time is up end unanswered (their waiters are told the
  /// request failed), the held requests that no open test meets any more are served, and the
  /// refusals past the rate limit kept their 10 s go.
  void tick(p2p::Instant now);

  std::size_t pending_requests() const { return pending_.size(); }
  std::size_t held_requests() const { return held_.size(); }
  /// Refusals past the rate limit not sent yet.
  std::size_t refusals_kept() const { return refusals_.kept(); }

  /// Whether a copy test of some bytes of `cid` is open at `now`.
  bool tests_bytes_of(std::string_view cid, p2p::Instant now) const;

 private:
  /// Whether an open copy test's range meets the bytes `chunk` asks for.
  bool withheld(const core::MediaV2ChunkRequest& chunk, p2p::Instant now) const;
  /// Notes a CHUNK request with the upload tracker and starts its serving.
  void serve(MediaV2ServeJob job);
  void release_held(p2p::Instant now);
  void on_request(const p2p::PeerId& peer, MediaV2SwarmEvent::Message& message, p2p::Instant now);
  void on_response(const p2p::PeerId& peer, std::uint64_t request_id, core::MediaV2Response response,
                   const PeerLinks& links, p2p::Instant now);
  void on_outbound_failure(const MediaV2SwarmEvent::OutboundFailure& failure, MediaV2Port& port, p2p::Instant now);
  void count_send(const p2p::PeerId& peer, bool sent, MediaV2Port& port);

  MediaV2ExchangeParts parts_;
  MediaV2PendingTable pending_;
  /// Peers' CHUNK requests that met an open copy test, in arrival order.
  std::vector<MediaV2ServeJob> held_;
  RateRefusals refusals_;
  std::unordered_map<p2p::PeerId, std::uint32_t> send_failures_;
};

}  // namespace corvetail::app::swarm_task
