#pragma once
// ExpressLane ("exprés"): what the user has just opened, sought in or is playing, ahead of
// everything the background lane does. One task owns it (see `run_express_lane`); each pass
// handles one event (a gesture, a seek, a reply, an init result, a provider-search report, a
// finished request, a holder back or the timer), then runs maintenance (attention, progress,
// cancels, stalls, completions), a top-up of requests every 2 s, the published list, and
// activation of queued gestures (at most 3 inits at once; past 8 running downloads the one with
// the least attention goes back to the background lane with its bytes). The chunks of a source
// gone mute are asked of another source; a download left without a live source is rescued; a
// cancelled one, or one whose purge was asked for, has its partial files purged once the lane lets
// go of it; one the user stopped or a clean-up removed leaves, and is not prepared again, until the
// user opens it. The pass's phases are timed, and a pass over 250 ms is logged.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/downloads/background/background_failure.hpp"
#include "app/downloads/express/express_burst.hpp"
#include "app/downloads/lane_phase_clock.hpp"
#include "app/downloads/rescue/lane_rescue.hpp"
#include "app/downloads/set_aside_downloads.hpp"
#include "app/downloads/transfer/lane_transfers.hpp"
#include "p2p/core/futures_unordered.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kExpressCap = 8;
inline constexpr std::size_t kExpressInitsMax = 3;
inline constexpr auto kExpressStall = std::chrono::seconds(30);
inline constexpr auto kExpressWaitMax = std::chrono::milliseconds(50);
inline constexpr auto kExpressTopUpEvery = std::chrono::seconds(2);
inline constexpr std::size_t kRecentActivationsKept = 8;

/// The phases of a pass, as numbered in its heartbeat line: where the pass began (activation),
/// the event that woke it, then maintenance, top-up and the published list.
enum class ExpressPhase : std::uint8_t {
  Activation = 0,
  Gesture = 1,
  Seek = 2,
  Reply = 3,
  Init = 4,
  Dht = 5,
  Request = 6,
  Tick = 7,
  Maintenance = 8,
  TopUp = 9,
  Panel = 10,
};

struct ExpressLaneParts {
  AppState state;
  std::shared_ptr<LaneTransfers> transfers;
  /// Where a finished download's completion starts (the express lane's tag and slots).
  EmitEvent emit;
  p2p::PeerId own_peer;
  p2p::Receiver<MediaGesture> gestures;
  p2p::Receiver<SeekTarget> seeks;
  p2p::Receiver<ExpressReply> replies;
  /// The account's data folder, whose "media" holds the partial files a purge deletes.
  std::filesystem::path account{};
  std::uint64_t chunk_size = kChunkSize;
  /// The peers that just connected (a holder back); without it the lane waits out every retry.
  std::optional<p2p::Receiver<p2p::PeerId>> holders_back{};
};

class ExpressLane {
 public:
  explicit ExpressLane(ExpressLaneParts parts);
  ExpressLane(const ExpressLane&) = delete;
  ExpressLane& operator=(const ExpressLane&) = delete;

  // ---- Events ------------------------------------------------------------------------------------
  void take_gesture(MediaGesture gesture);
  void take_seek(const SeekTarget& seek, p2p::Instant now);
  void take_reply(ChunkTaskResult reply, p2p::Instant now);
  void take_init(InitOutcome outcome, p2p::Instant now);
  void take_report(ProviderReport report);
  /// A peer that just connected: what runs here no longer waits for him, and the retries waiting
  /// for him are queued ahead of the rest, each waiting for its turn.
  void take_holder_back(const p2p::PeerId& peer, p2p::Instant now);

  // ---- The phases after every event --------------------------------------------------------------
  void maintain(p2p::Instant now);
  void top_up(p2p::Instant now);
  /// The running downloads on the board, and those set aside here as waiting ones; off it, what
  /// this lane or the park no longer holds for later.
  void publish();
  /// Starts queued inits; how long the next wait may last.
  p2p::Duration activate(p2p::Instant now);
  /// Whether the disk holds a download back: its writer's queue is too long to plan for it.
  bool held_by_disk() const;

  // ---- Phases and ticks --------------------------------------------------------------------------
  void enter_phase(ExpressPhase phase, p2p::Instant now);
  /// Before the wait: the time waiting goes to no phase.
  void pause_clock(p2p::Instant now) { clock_.pause(now); }
  /// Closes the pass (with its heartbeat line when it took over 250 ms) and starts the next one
  /// in the activation phase.
  void next_pass(p2p::Instant now);
  /// The lane's tick cell, read by the watchdog.
  void note_tick() const;

  // ---- What the task waits on --------------------------------------------------------------------
  ExpressLaneParts& parts() { return parts_; }
  p2p::FuturesUnordered<InitOutcome>& inits() { return inits_; }
  p2p::FuturesUnordered<ChunkTaskResult>& requests() { return requests_; }
  p2p::Receiver<ProviderReport>& reports() { return reports_.second; }

  const std::deque<MediaGesture>& queue() const { return queue_; }
  const std::vector<DownloadJob>& active() const { return active_; }
  const BackgroundBook& book() const { return book_; }
  RescueBook& rescues() { return rescue_; }
  const std::set<std::string, std::less<>>& cursor_chunk_due() const { return marks_.cursor_chunk_due; }
  const SegmentFetches& segment_fetches() const { return marks_.segment_fetches; }

 private:
  void plan(p2p::Instant now);
  std::vector<PlannedDownload> planned(p2p::Instant now) const;
  BurstOutcome burst(DownloadJob& job, std::uint64_t offset, bool on_activation, p2p::Instant now);
  PlanningView planning_view(p2p::Instant now) const;
  void send(const DownloadJob& job, const AskedRange& range, const Opened& opened);
  void forget_marks(const std::string& cid);
  void settle_failure(const MediaGesture& gesture, const std::string& text, p2p::Instant now);
  void express_failure(const std::string& cid, const p2p::PeerId& peer, const BackgroundFailure& failure,
                       p2p::Instant now);
  void park_not_found(const std::string& cid, const std::string& reason, const std::optional<p2p::PeerId>& asked);
  /// What is known of a download set aside here without its job at hand.
  RunningDownload known(const std::string& cid) const;
  void activate_job(DownloadJob job, p2p::Instant now);
  void apply_cap(p2p::Instant now);
  void demote(std::size_t position, std::string_view reason);
  void leave(const std::string& cid);
  /// A purge asked for the content id while the lane held no download of it: its files go (when
  /// the request is recent) and the lane lets go of it; false when none was asked for.
  bool purged(const std::string& cid, p2p::Instant now);
  DeviceFlags device() const;
  bool queued(std::string_view cid) const;
  /// Waiting for its retry, queued, prepared or waiting for a provider search, and not stopped.
  bool holds_for_later(const std::string& cid) const;
  bool is_active(std::string_view cid) const;

  ExpressLaneParts parts_;
  std::deque<MediaGesture> queue_;
  std::vector<DownloadJob> active_;  // newest first
  BackgroundBook book_;
  std::set<std::string, std::less<>> initialising_;
  std::pair<p2p::Sender<ProviderReport>, p2p::Receiver<ProviderReport>> reports_;
  p2p::FuturesUnordered<InitOutcome> inits_;
  p2p::FuturesUnordered<ChunkTaskResult> requests_;
  std::set<std::string, std::less<>> held_this_pass_;
  PlanningMarks marks_;
  std::map<std::string, p2p::Instant, std::less<>> last_seek_at_;
  std::optional<p2p::Instant> last_top_up_;
  RescueBook rescue_{"[EXPRESS]", false};
  SetAsideDownloads set_aside_;
  LanePhaseClock clock_;
};

}  // namespace corvetail::app::downloads
