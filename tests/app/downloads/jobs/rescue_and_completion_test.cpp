// The tasks around a download: the rescue that finds it new sources, the completion task with
// its slots and its 120 s watch, and the whole-object retry of a small stuck download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/downloads/completion/completion_task.hpp"
#include "app/downloads/completion/small_media_retry.hpp"
#include "app/downloads/rescue/source_rescue.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
using testing::Silence;

class DownloadTasksTest : public testing::TransferFixture {
 protected:
  // The tasks that still hold jobs go before the writers are awaited.
  ~DownloadTasksTest() override { spawned.clear(); }

  /// Runs until `done`, letting the blocking pool work meanwhile.
  template <class... Futures>
  bool run_until(const std::function<bool()>& done, Futures&... extra) {
    for (int turn = 0; turn < 2000 && !done(); ++turn) {
      run(extra...);
      if (!done()) std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  LaneContext lane() {
    return LaneContext{folder.path(), state, store, std::make_shared<swarm_task::NoContentFilter>(),
                       std::make_shared<CidSet>(), [this](const std::string& cid) { completed.push_back(cid); },
                       slots, "[MEDIA-SWARM]"};
  }
  DownloadJob complete_job(const Bytes& object) {
    auto job = testing::job_over_part_file(writers, folder.path(), core::sha256_hex(object), object, object.size(), true);
    (void)part_writer_claim_completion(job.writer);
    state.verifying_media->insert(job.cid);
    return job;
  }

  testing::TestPartWriters part_writers;
  std::shared_ptr<PartWriterRegistry>& writers = part_writers.registry;
  std::shared_ptr<CompletionSlots> slots = std::make_shared<CompletionSlots>(1);
  std::vector<std::string> completed;
};

TEST_F(DownloadTasksTest, ARescueSortsItsProbesAndSkipsThePeersItKnows) {
  const std::string cid(64, '3');
  const auto holder = p2p::PeerId::random(), lethe = p2p::PeerId::random(), bigger = p2p::PeerId::random(),
             absent = p2p::PeerId::random(), busy = p2p::PeerId::random(), silent = p2p::PeerId::random(),
             known = p2p::PeerId::random(), avoided = p2p::PeerId::random();
  meta_scripts[holder] = core::MediaV2Meta{9000, "video/mp4", false};
  meta_scripts[lethe] = core::MediaV2Meta{9000, "video/mp4", true};
  meta_scripts[bigger] = core::MediaV2Meta{9001, "video/mp4", false};
  meta_scripts[absent] = std::string("v2 object not found in store");
  meta_scripts[busy] = std::string("rate limited");
  meta_scripts[silent] = Silence{};
  swarm_peers = {holder, known, lethe, bigger, absent, avoided, busy, silent};
  auto [results, received] = p2p::unbounded_channel<RescueResult>();
  spawned.push_back(p2p::boxed(run_rescue(RescueRequest{cid, 9000, true, {known}, {avoided}, state, {}, own, results})));
  advance(11s, 500ms);
  auto result = received.try_recv();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->confirmed, (std::vector<p2p::PeerId>{holder, lethe}));
  EXPECT_EQ(result->lethe_confirmed, std::vector<p2p::PeerId>{lethe});
  EXPECT_EQ(result->refused, (std::vector<p2p::PeerId>{bigger, absent}));
  EXPECT_GE(result->elapsed, 10s);
  EXPECT_EQ(std::count(meta_asked.begin(), meta_asked.end(), known), 0);
  EXPECT_EQ(std::count(meta_asked.begin(), meta_asked.end(), avoided), 0);
  EXPECT_FALSE(state.downloads->source_hub->is_known_source(cid, avoided));
  EXPECT_TRUE(state.downloads->source_hub->is_known_source(cid, silent));
}

// One slot: the second completion waits for it; an object in place is announced unless a
// private chat holds it, and the content id leaves the lanes' sets.
TEST_F(DownloadTasksTest, CompletionsTakeTheirTurnAndAnnounceWhatIsInPlace) {
  open_store();
  const auto first = testing::pseudo_random_bytes(300'000, 1);
  const auto second = testing::pseudo_random_bytes(200'000, 2);
  const auto first_cid = core::sha256_hex(first), second_cid = core::sha256_hex(second);
  state.downloads->lanes.lane_cids->insert(first_cid);
  auto context = lane();
  context.foreground->insert(first_cid);
  spawned.push_back(p2p::boxed(run_download_completion(complete_job(first), context)));
  spawned.push_back(p2p::boxed(run_download_completion(complete_job(second), context)));
  ASSERT_TRUE(run_until([&] { return completed.size() == 2; }));
  EXPECT_EQ(completed, (std::vector<std::string>{first_cid, second_cid}));
  ASSERT_TRUE(run_until([&] { return spawned.empty(); }));
  EXPECT_FALSE(state.downloads->lanes.lane_cids->contains(first_cid));
  EXPECT_FALSE(context.foreground->contains(first_cid));
  EXPECT_FALSE(state.is_media_verifying(first_cid));
  std::vector<std::string> announced;
  for (auto& command : other_commands) {
    if (auto* providing = std::get_if<command::StartProviding>(&command.value)) announced.push_back(providing->cid);
  }
  // Each announcement waits for its own check on the blocking pool: they may come in any order.
  EXPECT_THAT(announced, ::testing::UnorderedElementsAre(first_cid, second_cid));
}

TEST_F(DownloadTasksTest, AFailedCompletionKeepsTheForegroundAndAnnouncesNothing) {
  open_store();
  const auto object = testing::pseudo_random_bytes(100'000, 3);
  auto job = complete_job(object);
  auto damaged = object;
  damaged[10] ^= 1;
  testing::write_text(job.part_path, std::string(damaged.begin(), damaged.end()));
  auto context = lane();
  context.foreground->insert(job.cid);
  const auto cid = job.cid;
  spawned.push_back(p2p::boxed(run_download_completion(std::move(job), context)));
  ASSERT_TRUE(run_until([&] { return spawned.empty(); }));
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(context.foreground->contains(cid));
  EXPECT_FALSE(state.is_media_verifying(cid));
  EXPECT_TRUE(other_commands.empty());
}

// A video in place is whole here: its HLS pieces are cut from it, so the list of downloads waits
// for none of them, though one is still parked for want of a holder. A video whose file failed
// its check still stands for its pieces.
TEST_F(DownloadTasksTest, AVideoInPlaceListsNoneOfItsPiecesAndOneThatFailedItsCheckStillDoes) {
  open_store();
  const auto whole = testing::pseudo_random_bytes(100'000, 6);
  const auto damaged = testing::pseudo_random_bytes(100'000, 7);
  auto& lanes = state.downloads->lanes;
  auto& board = *state.active_downloads;
  const RunningDownload parked{"fondo", "", 0, 0, true, Awaits::Source};
  for (const auto& [video, piece] : {std::pair{core::sha256_hex(whole), std::string(64, 'a')},
                                     std::pair{core::sha256_hex(damaged), std::string(64, 'b')}}) {
    lanes.hls_segment_owners->note(piece, {video, "video/mp4"});
    board.set(piece, parked);
  }
  auto broken = complete_job(damaged);
  auto bytes = damaged;
  bytes[10] ^= 1;
  testing::write_text(broken.part_path, std::string(bytes.begin(), bytes.end()));
  spawned.push_back(p2p::boxed(run_download_completion(complete_job(whole), lane())));
  spawned.push_back(p2p::boxed(run_download_completion(std::move(broken), lane())));
  ASSERT_TRUE(run_until([&] { return spawned.empty(); }));
  ASSERT_EQ(completed, std::vector<std::string>{core::sha256_hex(whole)});
  const auto shown = board.shown(*lanes.kept_from_background, *lanes.hls_segment_owners, *state.verifying_media);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].cid, core::sha256_hex(damaged));
  EXPECT_EQ(shown[0].awaits, "source");
}

// A file that fails its hash while the download has a source to ask again goes on: it is handed
// to the background lane, only once it is no longer verifying (a preparation would give up).
TEST_F(DownloadTasksTest, AFileThatFailsItsHashWithASourceLeftGoesBackToTheBackgroundLane) {
  open_store();
  auto demotions = *state.downloads->lanes.demotions->take_receiver();
  const auto object = testing::pseudo_random_bytes(100'000, 5);
  auto job = complete_job(object);
  auto damaged = object;
  damaged[10] ^= 1;
  testing::write_text(job.part_path, std::string(damaged.begin(), damaged.end()));
  const auto source = p2p::PeerId::random();
  job.sources = {source};
  const auto cid = job.cid;
  const auto part = job.part_path;
  spawned.push_back(p2p::boxed(run_download_completion(std::move(job), lane())));
  ASSERT_TRUE(run_until([&] { return spawned.empty(); }));
  EXPECT_TRUE(completed.empty());
  EXPECT_FALSE(state.is_media_verifying(cid));
  EXPECT_EQ(demotions.try_recv(), (Demotion{MediaGesture{source, cid}, std::nullopt}));
  EXPECT_TRUE(std::filesystem::exists(part)) << "its chunks are fetched again over it";
}

TEST_F(DownloadTasksTest, APrivateChatsObjectIsNotAnnounced) {
  open_store();
  const auto object = testing::pseudo_random_bytes(100'000, 4);
  const auto cid = core::sha256_hex(object);
  sql("INSERT INTO direct_chats (chat_id) VALUES ('c')");
  sql("INSERT INTO messages (id, group_id, media_cid) VALUES ('p', 'c', '" + cid + "')");
  spawned.push_back(p2p::boxed(run_download_completion(complete_job(object), lane())));
  ASSERT_TRUE(run_until([&] { return spawned.empty(); }));
  EXPECT_EQ(completed, std::vector<std::string>{cid});
  EXPECT_TRUE(other_commands.empty());
}

TEST_F(DownloadTasksTest, OnlyASizeOfAtMostTenMebibytesIsRetriedWhole) {
  open_store();
  const auto size_of = [&](const std::string& cid, std::int64_t size) {
    sql("INSERT INTO messages (id, group_id, media_cid, media_size) VALUES ('m" + cid.substr(0, 4) + "', 'g', '" + cid +
        "', " + std::to_string(size) + ")");
  };
  const std::string exact(64, '1'), over(64, '2'), empty(64, '4'), unknown(64, '5');
  size_of(exact, 10'485'760);
  size_of(over, 10'485'761);
  size_of(empty, 0);
  for (const auto& cid : {exact, over, empty, unknown}) spawned.push_back(p2p::boxed(retry_small_media_v1(cid, state, store)));
  ASSERT_TRUE(run_until([&] { return spawned.empty(); }));
  std::vector<std::string> asked;
  for (auto& command : other_commands) {
    if (auto* whole = std::get_if<command::RequestMediaFromAll>(&command.value)) asked.push_back(whole->cid);
  }
  EXPECT_EQ(asked, std::vector<std::string>{exact});
}

}  // namespace
}  // namespace corvetail::app::downloads
