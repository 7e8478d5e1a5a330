#pragma once
// BackgroundLane ("fondo"): the downloads the application wants without a user waiting for
// them. One task owns it (see `run_background_lane`) and goes through its cycle:
//   drain     intake of requests, provider-search reports and due retries, finished chunk
//             requests, downloads the express lane took over, held requests the network lets
//             go, late replies, progress;
//   fill      admission of one or two queued requests while fewer than 8 downloads run (10 when
//             the front of the queue is something the user just opened); purged ones and those
//             the user stopped or a clean-up removed dropped, abandoned videos held back on a
//             metered network;
//   init      the admitted downloads' preparations start, and each that ended is sorted:
//             activated, retried after its backoff, searched for, parked, or fetched whole; one
//             stopped meanwhile goes with its files. A preparation still waiting for its answer
//             (a holder just back rebuilds what he keeps no file of before he answers) holds
//             back nothing: while downloads run the lane goes on to their transfers, and the
//             broad wait ends when one ends; only a lane with nothing running waits for one;
//   transfer  broad mode: chunk requests within the lane's budget of 16 in flight, 8 per
//             source, for every download, the connections of a source whose request is past
//             its due time echo-checked while the lane waits; focused mode (the foreground pauses the lane): only
//             the downloads the user recently opened, one window of requests at a time, the
//             others frozen (nothing asked, their stall clock held);
//   complete  removal of cancelled and stalled downloads (their partial files purged when a
//             purge was asked for), completion of finished ones, and the hand-over of head
//             starts (a video's start fetched first) once their start is written.
// The lane gives way to the user: while the foreground is busy it admits nothing, and a gesture
// ends its wait for chunk replies at the next 100 ms tick. Everything here runs on the lane's
// task; shared records are locked inside their own operations, one at a time.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/downloads/background/background_failure.hpp"
#include "app/downloads/background/foreground_pause.hpp"
#include "app/downloads/background/metered_hold.hpp"
#include "app/downloads/background/overdue_probes.hpp"
#include "app/downloads/background/whole_fetches.hpp"
#include "app/downloads/lane_phase_clock.hpp"
#include "app/downloads/rescue/lane_rescue.hpp"
#include "app/downloads/set_aside_downloads.hpp"
#include "app/downloads/transfer/lane_transfers.hpp"
#include "app/downloads/background/chunk_plan.hpp"
#include "p2p/core/futures_unordered.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kBackgroundCap = 8;
inline constexpr std::size_t kPriorityCap = 10;
inline constexpr auto kActivationAge = std::chrono::seconds(300);
inline constexpr auto kReviewBudget = std::chrono::milliseconds(20);
inline constexpr auto kBroadStall = std::chrono::seconds(90);
inline constexpr auto kFocusedStall = std::chrono::seconds(30);
inline constexpr auto kTopUpWithin = std::chrono::milliseconds(300);
inline constexpr auto kHeldIdleWait = std::chrono::seconds(2);
inline constexpr std::size_t kDeferredSeeksMax = 64;
inline constexpr auto kBroadTick = std::chrono::milliseconds(100);
inline constexpr auto kCycleSleep = std::chrono::milliseconds(50);
inline constexpr auto kIdleWait = std::chrono::seconds(15);
inline constexpr auto kExpressBusyFor = std::chrono::seconds(5);

/// The phases of a cycle, as numbered in the heartbeat and the watchdog's line.
enum class BackgroundPhase : std::uint8_t { Boot = 0, Drain = 1, Fill = 2, Init = 3, Transfer = 4, Completion = 5, Sleep = 6 };

/// A download's preparation under way, and when it started.
struct Preparation {
  MediaGesture gesture;
  p2p::BoxFuture<Result<DownloadJob>> future;
  p2p::Instant started{};
};

/// A preparation that ended, waiting for the init phase to sort it.
struct Prepared {
  InitOutcome outcome;
  p2p::Duration took{};
};

/// Focused mode: the one download whose requests are out, and what they are.
struct FocusWindow {
  std::size_t position = 0;
  p2p::FuturesUnordered<ChunkTaskResult> tasks;
  /// Requested in the window and not answered yet.
  std::vector<std::uint64_t> requested;
  std::deque<std::uint64_t> pending;
  std::uint64_t size = 0;
  p2p::Instant started{};
  bool data = false;
  bool blocked = false;
  /// A gesture, a cancel or a seek cut the window short.
  bool cut = false;
};

/// What the lane is built with; the receiving ends are taken from the lanes' records.
struct BackgroundLaneParts {
  AppState state;
  std::shared_ptr<LaneTransfers> transfers;
  EmitEvent emit;
  p2p::PeerId own_peer;
  p2p::Receiver<MediaGesture> gestures;
  p2p::Receiver<Demotion> demotions;
  p2p::Receiver<SeekTarget> seeks;
  /// The account's data folder, whose "media" holds the partial files a purge deletes.
  std::filesystem::path account;
  std::uint64_t chunk_size = kChunkSize;
  /// What a head start's preparation asks the media server. Without it the lane runs no head
  /// start: a failure of a registered video is handled as any other download's.
  std::optional<HeadStartHost> head_start_host;
  /// The peers that just connected (a holder back); without it the lane waits out every retry.
  std::optional<p2p::Receiver<p2p::PeerId>> holders_back{};
};

class BackgroundLane {
 public:
  explicit BackgroundLane(BackgroundLaneParts parts);
  BackgroundLane(const BackgroundLane&) = delete;
  BackgroundLane& operator=(const BackgroundLane&) = delete;

  // ---- The cycle, in order ----------------------------------------------------------------------
  void drain(p2p::Context& cx, p2p::Instant now);
  /// The candidates admitted this cycle (none: the init phase is skipped).
  std::vector<MediaGesture> fill(p2p::Instant now);
  /// The candidates' preparations start; they run until each ends, across cycles.
  void prepare(std::vector<MediaGesture> candidates, p2p::Instant now);
  /// The preparations polled once; true while one that ended waits for `settle_prepared`.
  bool poll_preparations(p2p::Context& cx, p2p::Instant now);
  /// Every preparation that ended, sorted as `settle_init` does.
  void settle_prepared(p2p::Instant now);
  bool preparing() const { return !preparing_.empty() || !prepared_.empty(); }
  /// `took`: how long the outcomes' preparation took.
  void settle_init(std::vector<InitOutcome> outcomes, p2p::Duration took, p2p::Instant now);
  bool idle() const { return active_.empty() && queue_.empty() && !preparing(); }
  /// The opening of the transfer phase: true when the foreground pauses the lane (focused mode).
  bool begin_transfer(p2p::Instant now);
  /// Broad mode: checks every download and opens its chunk requests.
  void transfer(p2p::Instant now);
  /// Focused mode: checks the download at `position` and opens its window; none when it asks
  /// nothing now (frozen, leaving, without sources or without anything to ask).
  std::unique_ptr<FocusWindow> open_window(std::size_t position, p2p::Instant now);
  /// One finished request of the window.
  void window_result(FocusWindow& window, ChunkTaskResult result, p2p::Instant now);
  /// Cancels what is still out (its requests leave the ledger) and takes in the progress.
  void close_window(FocusWindow& window, p2p::Instant now);
  void apply_chunk_result(ChunkTaskResult result, p2p::Instant now);
  /// The broad wait's 100 ms tick (late replies, progress, overdue sources echo-checked); true
  /// when a user's gesture asks the lane to give way, or a holder came back for what it queued.
  bool tick(p2p::Instant now);
  void complete(p2p::Instant now);

  // ---- Phases and ticks -------------------------------------------------------------------------
  /// Closes the open pass (with its heartbeat line) and starts one in the drain phase.
  void start_pass(p2p::Instant now);
  void enter_phase(BackgroundPhase phase, p2p::Instant now);
  /// Before a wait: the time waiting goes to no phase.
  void pause_clock(p2p::Instant now) { clock_.pause(now); }
  /// Enters the sleep phase and closes the pass, with its heartbeat line when it was long.
  void end_pass(p2p::Instant now);
  /// The watchdog's cell: the lane is alive now.
  void note_tick() const;
  const std::optional<ForegroundPause>& pause() const { return pause_; }
  const HeldRequests& held() const { return held_; }
  const std::deque<SeekTarget>& deferred_seeks() const { return deferred_seeks_; }

  // ---- The idle wait ----------------------------------------------------------------------------
  /// Ends any foreground pause, publishes the (empty) queue's length, takes off the board the
  /// downloads set aside that it no longer holds, and closes the pass.
  void enter_idle(p2p::Instant now);
  /// 15 s, or until the next retry comes due; at most 2 s while requests are held.
  p2p::Duration idle_timeout(p2p::Instant now) const;
  /// A request or a demotion that woke the idle wait, queued; pending while none came, false
  /// once the request queue is closed.
  p2p::Poll<bool> poll_gesture(p2p::Context& cx, p2p::Instant now);
  bool poll_reports(p2p::Context& cx);
  /// A peer that just connected, taken in as the drain phase does: true when one came.
  bool poll_holders_back(p2p::Context& cx, p2p::Instant now);
  /// A seek the router sent, handled as the drain phase handles it: ready with true when it
  /// moved one of the lane's downloads or cut a retry short; pending while none waits.
  p2p::Poll<bool> poll_seek(p2p::Context& cx, p2p::Instant now);

  p2p::FuturesUnordered<ChunkTaskResult>& chunk_tasks() { return chunk_tasks_; }
  LaneTransfers& transfers() { return *parts_.transfers; }
  void collect_finished(p2p::Context& cx, p2p::Instant now);
  const std::deque<MediaGesture>& queue() const { return queue_; }
  const std::vector<DownloadJob>& active() const { return active_; }
  const BackgroundBook& book() const { return book_; }
  RescueBook& rescues() { return rescue_; }
  const std::map<std::string, std::uint64_t, std::less<>>& in_flight() const { return in_flight_by_cid_; }

 private:
  /// False when the queue is full and the request was dropped.
  bool intake(MediaGesture gesture, p2p::Instant now);
  /// A download handed to this lane to go on from its bytes: listed as waiting while it is
  /// queued (unless the express lane took it again meanwhile), off the board when the queue had
  /// no room for it.
  void take_in_demoted(Demotion demoted, p2p::Instant now);
  bool intake_all(p2p::Instant now);
  void take_reports();
  /// The provider search's report: the download is queued again or parked.
  void take_report(ProviderReport report);
  void requeue_due_retries(p2p::Instant now);
  /// A retry taken out of the book queued again, with its line and event: an HLS piece at the
  /// back, any other download ahead of the pieces queued. One queued for a holder back
  /// (`holder_back`) waits for its turn; one none of whose holders could be reached looks for one.
  void requeue_retry(const std::string& cid, const RetryEntry& entry, bool holder_back);
  /// Every peer that connected since the last look: the downloads running here or queued to be
  /// asked of him no longer wait for him, the whole fetches running are asked again, and the
  /// retries waiting for him are queued at once; true when there were any.
  bool take_holders_back(p2p::Instant now);
  bool holder_back(const p2p::PeerId& peer, p2p::Instant now);
  void hand_over_to_express();
  /// True when the seek moved an active download's cursor or cut a pending retry short.
  bool handle_seek(const SeekTarget& seek, p2p::Instant now);
  /// The seeks a window kept back, then every seek waiting on the router's queue, in arrival
  /// order.
  void take_seeks(p2p::Instant now);
  /// The player is on it: the express lane takes it over.
  void hand_over_playing(DownloadJob& job, p2p::Instant now);
  void refresh_jobs(p2p::Instant now);
  void note_priority(p2p::Instant now);
  bool foreground_busy(p2p::Instant now) const;
  bool admissible(const MediaGesture& entry, const std::vector<MediaGesture>& candidates);
  /// Whether the download's preparation is under way or waits to be sorted.
  bool in_preparation(std::string_view cid) const;
  void settle_failure(const MediaGesture& gesture, const std::string& text, p2p::Duration took, p2p::Instant now);
  void activate(DownloadJob job, p2p::Instant now);
  /// False when the download leaves the lane (its position is then listed).
  bool check_download(std::size_t position, bool frozen_now, p2p::Instant now);
  void opened_in_window(FocusWindow& window, const DownloadJob& job, const OpenedChunks& opened, bool logged);
  /// A reply that came in after a gesture or a cancel took the download: kept by the ledger's
  /// reserve for the lane that runs it next.
  void keep_late_reply(const ChunkTaskResult& result, ChunkOutcome outcome, std::uint64_t length, p2p::Instant now);
  /// The seek notices of the window's download applied (true when one was), the others kept.
  bool apply_window_seeks(DownloadJob& job, p2p::Instant now);
  void request_chunks(DownloadJob& job, std::uint64_t& budget, p2p::Instant now);
  /// True while the player waits for a piece of the download that peers are sending: no
  /// request is opened for it (nor is the wait a stall, see `check_download`).
  bool leaves_links_to_player(const DownloadJob& job) const;
  std::deque<std::uint64_t> plan_chunks(const DownloadJob& job, p2p::Instant now) const;
  /// Completion's head starts: ranges kept in step with the writer, preparations started, and
  /// those whose start is ready (or withdrawn) handed over.
  void settle_head_starts();
  void hand_over_head_start(std::size_t position, bool start_ready);
  void take_late_replies(DownloadJob& job, p2p::Instant now);
  /// After a chunk was taken in: the bytes mark, the attempts forgiven, a finished download listed.
  void note_progress(DownloadJob& job, p2p::Instant now);
  /// A purge asked for the content id: its files go (when the request is recent) and whatever
  /// the lane keeps of it; true when there was a request.
  bool purged(std::string_view cid, p2p::Instant now);
  void publish();
  /// The downloads set aside here that the lane no longer holds for later (it runs them again,
  /// dropped them, or the express lane has them) leave the board, and so do the parked ones the
  /// park no longer holds.
  void settle_set_aside();
  /// What is known of a download set aside here without its job at hand.
  RunningDownload known(const std::string& cid) const;
  /// Whether the lane still means to take the download up by itself: queued, waiting for its
  /// retry, held back by the metered network or waiting for a provider search, and neither
  /// stopped by the user nor taken by the express lane.
  bool holds_for_later(const std::string& cid) const;
  /// The count of waiting requests the downloads overview reads.
  void publish_queue_length() const;
  DeviceFlags device() const;
  bool all_done(const DownloadJob& job) const;
  /// The whole fetches due now started, those over let go.
  void start_whole_fetches(p2p::Instant now);
  /// The download's rescue, when it has no live source.
  void rescue(DownloadJob& job, p2p::Instant now);

  BackgroundLaneParts parts_;
  std::deque<MediaGesture> queue_;
  std::vector<DownloadJob> active_;
  std::vector<Preparation> preparing_;
  std::vector<Prepared> prepared_;
  BackgroundBook book_;
  std::pair<p2p::Sender<ProviderReport>, p2p::Receiver<ProviderReport>> reports_;
  p2p::FuturesUnordered<ChunkTaskResult> chunk_tasks_;
  std::map<std::string, std::uint64_t, std::less<>> in_flight_by_cid_;
  std::vector<std::string> completed_cids_;
  std::vector<std::size_t> completed_indices_;
  std::vector<std::size_t> removal_indices_;
  std::vector<std::string> priority_cids_;
  std::vector<std::string> attention_cids_;
  CidNames frozen_;
  HeldRequests held_;
  std::deque<SeekTarget> deferred_seeks_;
  /// Per head start, `bytes_received` when its start preparation was last asked for.
  std::map<std::string, std::uint64_t, std::less<>> start_marks_;
  std::optional<ForegroundPause> pause_;
  SetAsideDownloads set_aside_;
  RescueBook rescue_{"[MEDIA-SWARM]", true};
  OverdueProbes overdue_;
  WholeFetches wholes_;
  LanePhaseClock clock_;
  bool focused_ = false;
  /// Counts the broad passes (the first is 1).
  std::uint64_t rotation_offset_ = 0;
  /// The broad pass in which each running download last had a request opened.
  std::map<std::string, std::uint64_t, std::less<>> last_asked_;
  bool gestures_closed_ = false;
};

}  // namespace corvetail::app::downloads
