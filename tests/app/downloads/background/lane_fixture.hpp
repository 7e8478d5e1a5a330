#pragma once
// The background lane on the hand-driven clock, with its transfers played by the test: each
// preparation answers what the test scripted for its content id, each chunk request waits for
// the test's answer, and completions, whole-object fetches and provider searches are recorded.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>

#include "app/downloads/background/background_lane.hpp"
#include "app/downloads/express/express_planning.hpp"
#include "app/state/media/media_command_state.hpp"
#include "p2p/core/oneshot.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"

namespace corvetail::app::downloads::testing {

class FakeTransfers final : public LaneTransfers {
 public:
  struct Asked {
    std::string cid;
    std::uint64_t chunk = 0;
    std::uint64_t length = 0;
    Opened opened;
    p2p::OneshotSender<ChunkTaskResult> answer;
    std::uint64_t offset = 0;
  };

  p2p::BoxFuture<Result<DownloadJob>> prepare(const MediaGesture& gesture) override {
    prepared.push_back(gesture);
    auto script = scripts.find(gesture.cid);
    Result<DownloadJob> outcome = tl::unexpected(Error{"ALL_PEERS_NOT_FOUND (tried 0)"});
    if (script != scripts.end()) outcome = script->second();
    if (!held_back.contains(gesture.cid)) return p2p::ready_future<Result<DownloadJob>>(std::move(outcome));
    // Its answer comes once the test lets it go.
    auto [sender, receiver] = p2p::oneshot<Result<DownloadJob>>();
    holding.insert_or_assign(gesture.cid, std::pair{std::move(sender), std::move(outcome)});
    return p2p::map_future(p2p::BoxFuture<std::optional<Result<DownloadJob>>>(
                               std::make_unique<p2p::OneshotReceiver<Result<DownloadJob>>>(std::move(receiver))),
                           [](std::optional<Result<DownloadJob>> ended) {
                             if (ended) return std::move(*ended);
                             return Result<DownloadJob>(tl::unexpected(Error{"preparation dropped"}));
                           });
  }
  /// The held preparation of `cid` ends with its scripted outcome.
  void let_go(const std::string& cid) {
    auto held = holding.extract(cid);
    if (held) (void)held.mapped().first.send(std::move(held.mapped().second));
  }
  p2p::BoxFuture<ChunkTaskResult> request_range(const DownloadJob& job, std::uint64_t offset, std::uint64_t length,
                                                const Opened& opened) override {
    const auto chunk = offset / kChunkSize;
    auto [sender, receiver] = p2p::oneshot<ChunkTaskResult>();
    asked.push_back(Asked{job.cid, chunk, length, opened, std::move(sender), offset});
    return p2p::map_future(p2p::BoxFuture<std::optional<ChunkTaskResult>>(
                               std::make_unique<p2p::OneshotReceiver<ChunkTaskResult>>(std::move(receiver))),
                           [cid = job.cid, chunk](std::optional<ChunkTaskResult> ended) {
                             if (ended) return std::move(*ended);
                             return ChunkTaskResult{cid, chunk, p2p::PeerId::random(),
                                                    ChunkOutcome{chunk_outcome::Failed{std::string(kChunkTaskCut)}}};
                           });
  }
  void complete(DownloadJob job) override { completed.push_back(job.cid); }
  void fetch_whole(const std::string& cid) override { fetched_whole.push_back(cid); }
  void retry_whole_piece(const std::string& cid) override { retried_whole.push_back(cid); }
  void watch_sources(const std::string& cid, const std::string&, p2p::Sender<ProviderReport> reports) override {
    watched.push_back(cid);
    report_to.emplace(std::move(reports));
  }
  bool final_file_present(const std::string& cid) override { return on_disk.contains(cid); }

  std::map<std::string, std::function<Result<DownloadJob>()>> scripts;
  /// Their preparations wait for `let_go`.
  std::set<std::string> held_back;
  std::map<std::string, std::pair<p2p::OneshotSender<Result<DownloadJob>>, Result<DownloadJob>>> holding;
  std::vector<MediaGesture> prepared;
  std::vector<Asked> asked;
  std::vector<std::string> completed;
  std::vector<std::string> fetched_whole;
  std::vector<std::string> retried_whole;
  std::vector<std::string> watched;
  std::optional<p2p::Sender<ProviderReport>> report_to;
  std::set<std::string> on_disk;
};

class LaneFixture : public TransferFixture {
 protected:
  LaneFixture() { use_ledger(true); }

  /// A fresh ledger with a wide fixed window. Without standby marks every source of an object
  /// may take a chunk while the object's urgent request is out.
  void use_ledger(bool standby_marks, p2p::Duration min_timeout = LedgerTuning{}.min_timeout) {
    LedgerTuning tuning;
    tuning.min_timeout = min_timeout;
    tuning.initial_window = 32;
    tuning.max_window = 32;
    tuning.slow_start = false;
    tuning.max_in_flight = 64;
    tuning.standby_marks = standby_marks;
    state.downloads->ledger = std::make_shared<ChunkLedger>(timers->now(), tuning);
  }
  ~LaneFixture() override { spawned.clear(); }

  static std::string cid(int n) { return fmt::format("{:064x}", n); }

  BackgroundLaneParts parts() {
    auto& lanes = state.downloads->lanes;
    return BackgroundLaneParts{state,
                               transfers,
                               [this](std::string_view event, const std::string& payload) {
                                 events.emplace_back(std::string(event), payload);
                               },
                               own,
                               std::move(*lanes.background_gestures->take_receiver()),
                               std::move(*lanes.demotions->take_receiver()),
                               std::move(*lanes.background_seeks->take_receiver()),
                               {},
                               kChunkSize,
                               std::nullopt,
                               lanes.background_holders_back->take_receiver()};
  }

  /// The lane's parts over the test's account folder, where partial files are found.
  BackgroundLaneParts parts_with_account() {
    auto made = parts();
    made.account = folder.path();
    return made;
  }

  /// The content ids the list of downloads shows now, in order.
  std::vector<std::string> shown_cids() const {
    std::vector<std::string> cids;
    const auto& lanes = state.downloads->lanes;
    for (const auto& download :
         state.active_downloads->shown(*lanes.kept_from_background, *lanes.hls_segment_owners, *state.verifying_media)) {
      cids.push_back(download.cid);
    }
    return cids;
  }

  static std::vector<InitOutcome> only(InitOutcome outcome) {
    std::vector<InitOutcome> outcomes;
    outcomes.push_back(std::move(outcome));
    return outcomes;
  }

  /// A job without a part file: enough for admission and planning.
  DownloadJob bare_job(const std::string& id, std::size_t chunks, std::size_t sources) {
    DownloadJob job;
    job.last_progress_at = timers->now();
    job.cid = id;
    job.total_size = chunks * kChunkSize;
    job.chunk_bitmap.assign(chunks, 0);
    job.written.assign(chunks, 0);
    for (std::size_t i = 0; i < sources; ++i) job.sources.push_back(p2p::PeerId::random());
    return job;
  }

  void queue(const std::string& id, std::optional<p2p::PeerId> peer = std::nullopt) {
    ASSERT_TRUE(state.downloads->lanes.background_gestures->sender.try_send(MediaGesture{peer.value_or(own), id}));
  }

  void drain(BackgroundLane& lane) {
    auto cx = waker.context();
    lane.drain(cx, timers->now());
  }

  /// Activates `count` bare jobs named from `first` on.
  void activate(BackgroundLane& lane, int first, int count, std::size_t chunks = 4, std::size_t sources = 1) {
    std::vector<InitOutcome> outcomes;
    for (int n = first; n < first + count; ++n) {
      outcomes.push_back(InitOutcome{MediaGesture{own, cid(n)}, bare_job(cid(n), chunks, sources)});
    }
    lane.settle_init(std::move(outcomes), {}, timers->now());
  }

  PlanningView view() {
    auto& parts = *state.downloads;
    return PlanningView{*parts.ledger, *parts.range_buffer, *parts.lanes.seek_router, kChunkSize, timers->now()};
  }

  /// A partial download of `id` left in the account folder: a short ".part" and its side record.
  void leave_partial(const std::string& id, const PartialMeta& meta) {
    std::filesystem::create_directories(folder.path() / "media");
    write_text(core::part_file_path(folder.path(), id), std::string(1024, 'p'));
    write_text(partmeta_path(folder.path(), id), write_partial_meta(meta));
  }

  /// A stored message carrying `id` as its media (the store opened first).
  void name_in_a_message(const std::string& id, const std::string& mime, std::uint64_t size) {
    sql("INSERT INTO messages (id, group_id, media_cid, media_type, media_size) VALUES ('m-" + id + "', 'g', '" + id +
        "', '" + mime + "', " + std::to_string(size) + ")");
  }

  std::vector<std::string> events_named(std::string_view name) const {
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : events) {
      if (event == name) payloads.push_back(payload);
    }
    return payloads;
  }

  std::shared_ptr<FakeTransfers> transfers = std::make_shared<FakeTransfers>();
  std::vector<std::pair<std::string, std::string>> events;
};

/// The lane over real part files: jobs whose chunks a part writer takes, each from one source.
class LaneOnDiskFixture : public LaneFixture {
 protected:
  DownloadJob part_job(const std::string& id, std::uint64_t total) {
    auto job = job_over_part_file(part_writers.registry, folder.path(), id, {}, total, false);
    job.sources = {source};
    return job;
  }

  TestPartWriters part_writers;
  p2p::PeerId source = p2p::PeerId::random();
};

}  // namespace corvetail::app::downloads::testing
