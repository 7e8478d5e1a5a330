#include "app/periodic_tasks/transfer_feeds.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "app/state/cid_set.hpp"
#include "app/state/media/hls_segment_owners.hpp"
#include "app/state/media/kept_from_background.hpp"

namespace corvetail::app {
namespace {

constexpr auto kFeedPeriod = std::chrono::milliseconds(500);
constexpr double kShortestMeasuredSeconds = 0.05;
constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_times_100(std::uint64_t value) { return value > kMaxU64 / 100 ? kMaxU64 : value * 100; }

std::uint64_t truncate_to_u64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return kMaxU64;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

UploadProgress upload_progress_entry(const UploadEntry& entry, p2p::Instant now) {
  const std::uint64_t sent = entry.bytes_sent->load(std::memory_order_relaxed);
  const std::uint64_t total = entry.bytes_total;
  double elapsed = 0;
  std::uint64_t previous = 0;
  {
    std::lock_guard lock(*entry.sample_mutex);
    elapsed = std::chrono::duration<double>(now - entry.sample->at).count();
    previous = entry.sample->bytes;
    *entry.sample = UploadEntry::SpeedSample{now, sent};
  }
  const std::uint64_t speed =
      elapsed > kShortestMeasuredSeconds && sent >= previous ? truncate_to_u64((sent - previous) / elapsed) : 0;
  const std::uint64_t left = sent > total ? 0 : total - sent;
  return UploadProgress{
      .upload_id = entry.upload_id,
      .filename = entry.filename,
      .mime_type = entry.mime_type,
      .bytes_sent = sent,
      .bytes_total = total,
      .speed_bps = speed,
      .eta_secs = speed > 0 ? left / speed : 0,
      .pct = static_cast<std::uint32_t>(std::min<std::uint64_t>(100, saturating_times_100(sent) / std::max<std::uint64_t>(total, 1))),
  };
}

p2p::Task<void> upload_progress_feed(std::shared_ptr<p2p::TimerSource> timers, std::shared_ptr<UploadTable> uploads,
                                     EmitEvent emit) {
  std::size_t sent_last = 0;
  for (auto due = timers->now();; due += kFeedPeriod) {
    co_await timers->sleep_until(due);
    const auto now = timers->now();
    std::vector<UploadProgress> progress;
    for (const auto& entry : uploads->entries()) progress.push_back(upload_progress_entry(entry, now));
    if (!progress.empty() || sent_last > 0) emit("upload-progress", to_json(progress));
    sent_last = progress.size();
  }
}

p2p::Task<void> downloads_snapshot_feed(std::shared_ptr<p2p::TimerSource> timers,
                                        std::shared_ptr<ActiveDownloadBoard> board,
                                        std::shared_ptr<const KeptFromBackground> stopped,
                                        std::shared_ptr<const HlsSegmentOwners> pieces,
                                        std::shared_ptr<const CidSet> verifying, EmitEvent emit) {
  // What the page was last told (nothing yet: an empty snapshot), and the files being checked then.
  DownloadsSnapshot told;
  std::set<std::string, std::less<>> checked_then;
  for (;;) {
    co_await timers->sleep(kFeedPeriod);
    DownloadsSnapshot snapshot{.active = board->shown(*stopped, *pieces, *verifying),
                               .express_queued = board->express_queued.load(),
                               .background_queued = board->background_queued.load()};
    // A running download's figures move at every tick. With none running, what the page shows
    // (the downloads set aside, the queues) still changes: each change goes out once, or a
    // stopped download's queue would read as full until the page asks again, and nothing else
    // does, though downloads set aside stay listed for many minutes.
    const bool running = std::any_of(snapshot.active.begin(), snapshot.active.end(),
                                     [](const ActiveDownload& download) { return !download.waiting; });
    // A check that ends has moved its partial file into place or cut it: the page, which reads
    // the partial files again at each snapshot, hears one then, though no row changed.
    auto checking = verifying->snapshot();
    const bool check_ended = std::any_of(checked_then.begin(), checked_then.end(),
                                         [&](const std::string& cid) { return !checking.contains(cid); });
    checked_then = std::move(checking);
    if (!running && !check_ended && snapshot == told) continue;
    emit("downloads-snapshot", to_json(snapshot));
    told = std::move(snapshot);
  }
}

}  // namespace corvetail::app
