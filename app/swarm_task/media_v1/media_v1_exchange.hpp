#pragma once
// MediaV1Exchange: the whole-object protocol "/crvt3/media/1.0.0" as the network task runs it.
// Inbound: the peer's media rate window, shared with media v2 (240 requests a minute of both;
// past 6,000, a flood, the empty answer waits 10 s: rate_refusals.hpp), the piece-id check and
// the serving scope decide on the spot; the disk work runs in a serving
// task that answers on the request's channel. A request for an object whose copy on another
// node is being tested waits for the test's end, seen at the next 3 s upkeep. Outbound: `RequestMediaFromAll` asks the
// probable holders of an object first and everyone else when they do not deliver; answers are
// checked and kept by a saving task (unless a storage clean-up removed the object after it was
// asked for), misses widen the request, failures close zombie connections and are retried once
// at another holder. Runs on the network task alone; the tasks it starts report back as loop
// events.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/network_queues/net_loop_event.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/records/interface_events.hpp"
#include "app/state/state_media_holders.hpp"
#include "app/swarm_task/connections/peer_state.hpp"
#include "app/swarm_task/media_v1/inflight_table.hpp"
#include "app/swarm_task/media_v1/media_timeouts.hpp"
#include "app/swarm_task/media_v1/probable_holders.hpp"
#include "app/swarm_task/media_v1/retry_tracker.hpp"
#include "app/swarm_task/media_v1/serve_media.hpp"
#include "app/swarm_task/media_v1/serving_scope.hpp"
#include "app/swarm_task/media_v2/media_peer_activity.hpp"
#include "app/swarm_task/media_v2/media_rate_window.hpp"
#include "app/swarm_task/media_v2/rate_refusals.hpp"
#include "app/swarm_task/messages/gossip_port.hpp"
#include "app/swarm_task/swarm_port.hpp"
#include "core/node/node_behaviour.hpp"

namespace corvetail::app::swarm_task {

/// Requests of both media protocols in a peer's window up to which a v1 request is served.
inline constexpr std::uint32_t kV1RequestsPerWindow = 240;

/// What the exchange shares with the rest of the node.
struct MediaV1Parts {
  MediaV1Disk disk;
  std::shared_ptr<p2p::TimerSource> timers;
  /// Starts the serving and saving tasks beside the network task; none: nothing is served.
  std::function<void(p2p::BoxFuture<void>)> spawn;
  std::optional<NetLoopEventSender> loop_events;
  std::optional<SwarmCommandSender> commands;
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
  /// Peers lately seen holding an object; none: every request goes to all peers.
  std::shared_ptr<MediaHolderCache> holders;
  std::shared_ptr<ProbableHolders> probables = std::make_shared<ProbableHolders>();
  /// When each peer last sent a media message (the liveness checks read it).
  std::shared_ptr<MediaPeerActivity> activity = std::make_shared<MediaPeerActivity>();
  /// The peers' media requests of the current minute, counted with media v2's.
  std::shared_ptr<MediaRateWindow> rate_window = std::make_shared<MediaRateWindow>();
  /// Run after an object is stored.
  std::function<void(const std::string& cid)> stored;
  /// Whether the object arrived lately (a failure then needs no retry).
  std::function<bool(const std::string& cid)> settled = [](const std::string&) { return false; };
  /// Whether the user stopped the object or a storage clean-up removed it at or after `asked`,
  /// and nobody has asked for it since: an answer to that ask is not kept, nor is the ask
  /// repeated.
  std::function<bool(const std::string& cid, p2p::Instant asked)> removed_since_asked =
      [](const std::string&, p2p::Instant) { return false; };
  /// Whether the node is testing a copy of some bytes of the object that a storage node claims
  /// (over the chunked protocol): then no peer is served the object until the test ends, for
  /// the tested node could show bytes fetched from here, under any peer id.
  std::function<bool(const std::string& cid)> under_test = [](const std::string&) { return false; };
};

/// Requests held at once behind open copy tests; one beyond them is answered empty.
inline constexpr std::size_t kV1HeldMax = 64;

class MediaV1Exchange {
 public:
  MediaV1Exchange(MediaV1Parts parts, core::MediaV1Behaviour& member, SwarmPort& swarm, GossipPort& gossip,
                  const PeerState& peers);

  void handle_event(core::MediaV1Event& event);
  void request_from_all(const command::RequestMediaFromAll& asked);
  /// Asks the one peer for each object not already asked of it.
  void request_from_peer(const command::RequestMediaFromPeer& asked);
  /// A request whose sender follows each asked peer's outcome on its tracker.
  void request_tracked(command::RequestMediaTracked asked);
  /// A received message's missing thumbnail, asked of every connected peer that is not a
  /// server; how many were asked now.
  std::size_t auto_fetch_thumbnail(const std::string& thumb_cid);
  /// `peer` was expected to deliver `cid` and did not.
  void note_holder_miss(const std::string& cid, const p2p::PeerId& peer);
  /// The 3 s upkeep: probable holders that did not deliver in time, serves that do not end,
  /// requests held behind copy tests that have ended, flood refusals kept their 10 s.
  void tick();
  /// A connection to the peer opened: it may be asked again for anything, and what it failed
  /// to deliver is asked of it again.
  void peer_back(const p2p::PeerId& peer);
  /// The peer's last connection closed: what it filled goes.
  void peer_gone(const p2p::PeerId& peer);

  std::size_t held_requests() const { return held_.size(); }

 private:
  using Message = core::MediaV1Event::Message;
  void on_request(const p2p::PeerId& peer, core::MediaV1Event& event);
  /// Serves the request, or parks it behind the peer's serve of the same object.
  void admit(V1Serve request, p2p::Instant now);
  void on_response(const p2p::PeerId& peer, std::uint64_t request, core::MediaV1Response response);
  void on_failure(const core::MediaV1Event::OutboundFailure& failure);
  /// Within a peer's v1 share of its window, past it, or past both protocols' limit.
  enum class Rate : std::uint8_t { Within = 0, OverShare = 1, Flood = 2 };
  /// Counts the request in the peer's window.
  Rate count_request(const p2p::PeerId& peer, p2p::Instant now);
  void finish_serve(V1RequestId request, bool sent);
  void start_serve(V1Serve serve);
  void start_save(const p2p::PeerId& peer, std::string cid, core::MediaV1Response response,
                  std::optional<MediaTracker> tracker = std::nullopt);
  void zombie_check(const p2p::PeerId& peer);
  /// Asks another holder, or the failed one again; the new request keeps the time of the ask it
  /// repeats.
  void retry(const std::string& cid, const p2p::PeerId& failed, bool closed, p2p::Instant asked);
  /// The connected desktop peers, else every connected peer that is not a server.
  std::vector<p2p::PeerId> app_candidates() const;
  /// Asks each target without a request for `cid` in flight: (asked, already in flight).
  std::pair<std::size_t, std::size_t> send_to_peers(const std::vector<p2p::PeerId>& targets, const std::string& cid);
  void widen(const std::vector<p2p::PeerId>& candidates, const WidenRequest& request, std::string_view reason);
  /// The tracker of a tracked request, taken out of the table; none for an untracked one.
  std::optional<MediaTracker> take_tracker(std::uint64_t request);

  MediaV1Parts parts_;
  core::MediaV1Behaviour& member_;
  SwarmPort& swarm_;
  GossipPort& gossip_;
  const PeerState& peers_;
  V1Coalescer serving_;
  InflightTable inflight_;
  MediaTimeouts timeouts_;
  MediaRetryTracker retries_;
  std::map<std::uint64_t, MediaTracker> tracked_;
  /// Peers' requests for objects under a copy test, in arrival order.
  std::vector<V1Serve> held_;
  RateRefusals refusals_;
};

}  // namespace corvetail::app::swarm_task
