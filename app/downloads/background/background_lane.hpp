#pragma once
// BackgroundLane ("fondo"): the downloads the application wants without a user waiting for
// them. One task owns it (see `run_background_lane`) and goes through its cycle:
//   drain     intake of requests, provider-search reports and due retries, finished chunk
//             requests, downloads the express lane took over, late replies, progress;
//   fill      admission of one or two queued requests while fewer than 8 downloads run (10 when
//             the front of the queue is something the user just opened);
//   init      the admitted downloads are prepared together, then each outcome is sorted:
//             activated, retried after its backoff, searched for, parked, or fetched whole;
//   transfer  chunk requests within the lane's budget of 16 in flight, 8 per source;
//   complete  removal of cancelled and stalled downloads, completion of finished ones.
// The lane gives way to the user: while the foreground is busy it admits nothing, and a gesture
// ends its wait for chunk replies at the next 100 ms tick. Everything here runs on the lane's
// task; shared records are locked inside their own operations, one at a time.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/downloads/background/background_failure.hpp"
#include "app/downloads/transfer/lane_transfers.hpp"
#include "app/downloads/background/chunk_plan.hpp"
#include "p2p/core/futures_unordered.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kBackgroundCap = 8;
inline constexpr std::size_t kPriorityCap = 10;
inline constexpr auto kActivationAge = std::chrono::seconds(300);
inline constexpr auto kReviewBudget = std::chrono::milliseconds(20);
inline constexpr auto kBroadStall = std::chrono::seconds(90);
inline constexpr auto kBroadTick = std::chrono::milliseconds(100);
inline constexpr auto kCycleSleep = std::chrono::milliseconds(50);
inline constexpr auto kIdleWait = std::chrono::seconds(15);
inline constexpr auto kExpressBusyFor = std::chrono::seconds(5);
inline constexpr std::string_view kBackgroundLabel = "fondo";

/// What the lane is built with; the receiving ends are taken from the lanes' records.
struct BackgroundLaneParts {
  AppState state;
  std::shared_ptr<LaneTransfers> transfers;
  EmitEvent emit;
  p2p::PeerId own_peer;
  p2p::Receiver<MediaGesture> gestures;
  p2p::Receiver<MediaGesture> demotions;
  p2p::Receiver<SeekTarget> seeks;
  std::uint64_t chunk_size = kChunkSize;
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
  /// `took`: from the start of the init phase to the end of the last preparation.
  void settle_init(std::vector<InitOutcome> outcomes, p2p::Duration took, p2p::Instant now);
  bool idle() const { return active_.empty() && queue_.empty(); }
  /// Checks every download and opens its chunk requests.
  void transfer(p2p::Instant now);
  void apply_chunk_result(ChunkTaskResult result, p2p::Instant now);
  /// The broad wait's 100 ms tick; true when a user's gesture asks the lane to give way.
  bool tick(p2p::Instant now);
  void complete(p2p::Instant now);

  // ---- The idle wait ----------------------------------------------------------------------------
  void enter_idle();
  /// 15 s, or until the next retry comes due.
  p2p::Duration idle_timeout(p2p::Instant now) const;
  /// What woke the idle wait; none while nothing did. A closed gesture queue gives an empty
  /// optional inside.
  p2p::Poll<std::optional<MediaGesture>> poll_gesture(p2p::Context& cx);
  void wake_with(MediaGesture gesture) { queue_.push_front(std::move(gesture)); }
  bool poll_reports(p2p::Context& cx);

  p2p::FuturesUnordered<ChunkTaskResult>& chunk_tasks() { return chunk_tasks_; }
  LaneTransfers& transfers() { return *parts_.transfers; }
  void collect_finished(p2p::Context& cx, p2p::Instant now);
  const std::deque<MediaGesture>& queue() const { return queue_; }
  const std::vector<DownloadJob>& active() const { return active_; }
  const BackgroundBook& book() const { return book_; }
  const std::map<std::string, std::uint64_t, std::less<>>& in_flight() const { return in_flight_by_cid_; }

 private:
  void intake(MediaGesture gesture, p2p::Instant now);
  bool intake_all(p2p::Instant now);
  void take_reports();
  void requeue_due_retries(p2p::Instant now);
  void hand_over_to_express();
  void handle_seek(const SeekTarget& seek, p2p::Instant now);
  /// The player is on it: the express lane takes it over.
  void hand_over_playing(DownloadJob& job, p2p::Instant now);
  void refresh_jobs(p2p::Instant now);
  void note_priority(p2p::Instant now);
  bool foreground_busy(p2p::Instant now) const;
  bool admissible(const MediaGesture& entry, const std::vector<MediaGesture>& candidates);
  void settle_failure(const MediaGesture& gesture, const std::string& text, p2p::Duration took, p2p::Instant now);
  void activate(DownloadJob job, p2p::Instant now);
  /// False when the download leaves the lane (its position is then listed).
  bool check_download(std::size_t position, p2p::Instant now);
  void request_chunks(DownloadJob& job, std::uint64_t& budget, p2p::Instant now);
  void take_late_replies(DownloadJob& job, p2p::Instant now);
  /// After a chunk was taken in: the bytes mark, the attempts forgiven, a finished download listed.
  void note_progress(DownloadJob& job, p2p::Instant now);
  void publish() const;
  DeviceFlags device() const;
  bool all_done(const DownloadJob& job) const;

  BackgroundLaneParts parts_;
  std::deque<MediaGesture> queue_;
  std::vector<DownloadJob> active_;
  BackgroundBook book_;
  std::pair<p2p::Sender<ProviderReport>, p2p::Receiver<ProviderReport>> reports_;
  p2p::FuturesUnordered<ChunkTaskResult> chunk_tasks_;
  std::map<std::string, std::uint64_t, std::less<>> in_flight_by_cid_;
  std::vector<std::string> completed_cids_;
  std::vector<std::size_t> completed_indices_;
  std::vector<std::size_t> removal_indices_;
  std::vector<std::string> priority_cids_;
  std::uint64_t rotation_offset_ = 0;
  bool gestures_closed_ = false;
};

}  // namespace corvetail::app::downloads
