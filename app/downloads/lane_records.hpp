#pragma once
// The records the two download lanes share with the chunked transfers: which objects the lanes
// hold, the express lane's own set, the user's attention marks, the hand-over queues between the
// lanes and what the network costs. Each is behind its own lock (or atomic), held for one lookup
// or change; a queue's receiving end is taken once, by the lane that reads it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/downloads/player_waits.hpp"
#include "app/downloads/seeking/seek_router.hpp"
#include "app/downloads/sweep/purge_requests.hpp"
#include "app/downloads/transfer/chunk_outcome.hpp"
#include "app/state/cid_set.hpp"
#include "app/state/media/hls_segment_owners.hpp"
#include "app/state/media/kept_from_background.hpp"
#include "app/state/transfer_tables.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

/// Per content id, the instant of the user's last attention mark (the player or the gallery
/// looked at it). Marks older than 15 s no longer count, so the map keeps at most 256.
class AttentionMarks {
 public:
  static constexpr std::size_t kMax = 256;
  void mark(std::string_view cid, p2p::Instant at);
  std::optional<p2p::Instant> marked_at(std::string_view cid) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, p2p::Instant, std::less<>> marks_;
};

/// Whether the network counts as metered: mode 1 with the stored unmetered flag clear, or
/// mode 2 with the device reporting a metered link; mode 0 (a desktop's) never is.
struct NetworkCost {
  std::atomic<std::uint8_t> mode{0};
  std::atomic<bool> stored_unmetered{false};
  std::atomic<bool> device_unmetered{false};
  bool metered() const;
};

/// The lanes' names on the board of downloads.
inline constexpr std::string_view kExpressLabel = "expreso";
inline constexpr std::string_view kBackgroundLabel = "fondo";

/// A request for a lane: the object and the peer to ask first (the node's own id when none is
/// known).
struct MediaGesture {
  p2p::PeerId peer;
  std::string cid;
  /// Its park lifted because `peer`, who holds it, came back: what he says he lacks is asked of
  /// him again before it counts (his program may have it at hand only once asked).
  bool holder_back = false;
  bool operator==(const MediaGesture&) const = default;
};
/// A download handed to the background lane to go on from what is on disk: the express lane gave
/// it up, or its completion found chunks to fetch again.
struct Demotion {
  MediaGesture gesture;
  /// The figures it is listed with while it waits there; none: what its partial file says.
  std::optional<RunningDownload> figures;
  bool operator==(const Demotion&) const = default;
};

/// The background lane's queue holds at most this many gestures: received messages fill it.
inline constexpr std::size_t kBackgroundGesturesMax = 4096;

/// The notices of holders back waiting for each lane at most: peers open connections at will.
inline constexpr std::size_t kHoldersBackMax = 256;

/// A background request's outcome that arrived after the express lane took the download over.
struct ExpressReply {
  std::string cid;
  std::uint64_t chunk_index = 0;
  p2p::PeerId source;
  ChunkOutcome outcome;
};

/// A queue (unbounded unless a capacity is given) whose receiving end is taken once.
template <class T>
class HandOverQueue {
 public:
  HandOverQueue() : HandOverQueue(p2p::unbounded_channel<T>()) {}
  explicit HandOverQueue(std::size_t capacity) : HandOverQueue(p2p::channel<T>(capacity)) {}
  p2p::Sender<T> sender;
  /// None after the first call.
  std::optional<p2p::Receiver<T>> take_receiver() {
    std::lock_guard lock(mutex_);
    return std::exchange(receiver_, std::nullopt);
  }

 private:
  explicit HandOverQueue(std::pair<p2p::Sender<T>, p2p::Receiver<T>> ends)
      : sender(std::move(ends.first)), receiver_(std::move(ends.second)) {}
  std::mutex mutex_;
  std::optional<p2p::Receiver<T>> receiver_;
};

struct LaneRecords {
  /// The content ids queued or running in either lane.
  std::shared_ptr<CidSet> lane_cids = std::make_shared<CidSet>();
  /// The content ids the express lane holds.
  std::shared_ptr<CidSet> express_cids = std::make_shared<CidSet>();
  /// The running background downloads small enough to be asked whole: while one runs, a
  /// preparation failing early is also asked whole of every peer.
  std::shared_ptr<CidSet> whole_piece_retry_gate = std::make_shared<CidSet>();
  std::shared_ptr<AttentionMarks> attention = std::make_shared<AttentionMarks>();
  std::shared_ptr<HandOverQueue<Demotion>> demotions = std::make_shared<HandOverQueue<Demotion>>();
  /// Requests for the background lane; a request that finds it full is dropped with a line.
  std::shared_ptr<HandOverQueue<MediaGesture>> background_gestures =
      std::make_shared<HandOverQueue<MediaGesture>>(kBackgroundGesturesMax);
  /// Requests for the express lane: what the user opens, prefetches or plays.
  std::shared_ptr<HandOverQueue<MediaGesture>> express_gestures = std::make_shared<HandOverQueue<MediaGesture>>();
  /// The peers that just connected, for the background lane: the downloads waiting out a retry
  /// for one of them are asked again at once.
  std::shared_ptr<HandOverQueue<p2p::PeerId>> background_holders_back =
      std::make_shared<HandOverQueue<p2p::PeerId>>(kHoldersBackMax);
  /// The same, for the express lane: what the user has open may wait for him too.
  std::shared_ptr<HandOverQueue<p2p::PeerId>> express_holders_back =
      std::make_shared<HandOverQueue<p2p::PeerId>>(kHoldersBackMax);
  /// The player's seeks, sent to the lane that holds the object.
  std::shared_ptr<HandOverQueue<SeekTarget>> background_seeks = std::make_shared<HandOverQueue<SeekTarget>>();
  std::shared_ptr<HandOverQueue<SeekTarget>> express_seeks = std::make_shared<HandOverQueue<SeekTarget>>();
  std::shared_ptr<SeekRouter> seek_router =
      std::make_shared<SeekRouter>(express_cids, background_seeks->sender, express_seeks->sender);
  /// Downloads to cancel: the lane that runs one lets it go at its next pass.
  std::shared_ptr<CidSet> cancel_requests = std::make_shared<CidSet>();
  /// Partial files to delete once their download is let go.
  std::shared_ptr<PurgeRequests> purge_requests = std::make_shared<PurgeRequests>();
  /// What a storage clean-up removed: the background lane does not fetch it again; only the
  /// user opening it does (an express request takes the id out).
  std::shared_ptr<KeptFromBackground> kept_from_background = std::make_shared<KeptFromBackground>();
  /// The video each wished-for HLS piece is of: the downloads list shows the pieces under it.
  std::shared_ptr<HlsSegmentOwners> hls_segment_owners = std::make_shared<HlsSegmentOwners>();
  /// Set by a user's gesture: the background lane gives way at its next chance.
  std::shared_ptr<std::atomic<bool>> gesture_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<HandOverQueue<ExpressReply>> express_replies = std::make_shared<HandOverQueue<ExpressReply>>();
  std::shared_ptr<NetworkCost> network_cost = std::make_shared<NetworkCost>();
  /// The pieces the player waits for: the background lane leaves their uplinks to them.
  std::shared_ptr<PlayerWaits> player_waits = std::make_shared<PlayerWaits>();
};

/// Tells both lanes that `peer` just connected. A notice that finds a lane's queue full is dropped
/// there: the lane takes the ones waiting first.
void tell_holder_back(const LaneRecords& lanes, const p2p::PeerId& peer);

}  // namespace corvetail::app::downloads
