#pragma once
// The media commands' shared records, one set per node, held by the application state: which
// on-demand fetches run, what the user is doing with media (gestures, the player, the media in
// view), the seek gate, the deferred prefetches, the switches the lanes read (a burst's cancel,
// the margin after a gesture, the objects handed over as foreground), the metered flag of a
// phone and the prefetch switch, the storage clean-up's last report, the offers of the storage
// figures, and the lanes themselves.
//
// Every record has its own lock, held for one operation; the only nesting is the in-flight set
// before the player activity (the burst decision) and the attention slot before the source hub
// and the gestures (set_attention).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/state/cid_set.hpp"
#include "app/state/media/download_lanes.hpp"
#include "app/state/media/foreground_records.hpp"
#include "app/state/media/seek_gate.hpp"
#include "app/state/media/storage_cleaning.hpp"
#include "app/state/media/storage_offers.hpp"
#include "app/state/player_activity.hpp"

namespace corvetail::app {

/// The content id in view, or none.
struct AttentionSlot {
  std::mutex mutex;
  std::optional<std::string> cid;
};

/// A prefetch waiting for the node to be idle: kind 0 from `prefetch_media`, kind 2 (a video's
/// start) from `prefetch_video_start`.
struct DeferredPrefetch {
  std::optional<p2p::PeerId> hint;
  std::int32_t kind = 0;
  p2p::Instant queued_at{};
};

struct DeferredPrefetches {
  std::mutex mutex;
  std::map<std::string, DeferredPrefetch> entries;
  /// Set once the worker is started; it then runs for the life of the process.
  std::atomic<bool> worker_running{false};
};

/// The content ids whose on-demand fetch runs.
class InFlightSet {
 public:
  void erase(std::string_view cid);
  bool contains(std::string_view cid) const;
  /// Runs `with_held` while the set is locked (the burst decision reads the player under it).
  template <class F>
  auto locked(F&& with_held) {
    std::lock_guard lock(mutex_);
    return with_held(cids_);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> cids_;
};

class MediaCommandState {
 public:
  explicit MediaCommandState(std::shared_ptr<DownloadLanes> lanes) : lanes_(std::move(lanes)) {}

  InFlightSet on_demand_in_flight;
  ForegroundGestures gestures;
  /// Noted by the media server too (handed to it at start).
  PlayerActivity player;
  AttentionSlot attention;
  SeekGate seek_gate;
  DeferredPrefetches deferred;
  /// Handed to the express lane as the user's foreground media.
  CidSet foreground_media;
  /// Set by the first fetch of a burst: the scheduler cancels the other downloads.
  std::atomic<bool> burst_cancel{false};
  /// Unix milliseconds; the scheduler keeps a margin after a user gesture until then.
  std::atomic<std::uint64_t> gesture_margin_until{0};
  /// A phone's word that its network is metered; a desktop never sets it.
  std::atomic<bool> metered{false};
  /// The prefetch switch (setting "media:prefetch_enabled").
  std::atomic<bool> prefetch_enabled{true};
  StorageCleaning cleaning;
  StorageOffers offers;

  /// The node's lanes, made with the state: a request handed before the lanes run waits in
  /// their queues.
  const std::shared_ptr<DownloadLanes>& lanes() const { return lanes_; }

 private:
  std::shared_ptr<DownloadLanes> lanes_;
};

}  // namespace corvetail::app
