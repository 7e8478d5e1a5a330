// The lanes as the media commands reach them: each request on its lane's queue, cancels and
// seeks on their records, the partial files a cancel deletes, and content ids that are not the
// scheduler's left out everywhere.
#include "app/downloads/node_lanes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/downloads/part_writer/part_writer.hpp"
#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "core/media/object_names.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLaneCid = std::string(64, 'c');

class NodeLanesTest : public ::testing::Test {
 protected:
  void write_partial(const std::string& cid, std::size_t bytes) {
    const auto part = core::part_file_path(folder.path(), cid);
    fs::create_directories(part.parent_path());
    std::ofstream(part, std::ios::binary) << std::string(bytes, 'x');
    std::ofstream(partmeta_path(folder.path(), cid)) << "{}";
  }
  bool partial_left(const std::string& cid) const {
    return fs::exists(core::part_file_path(folder.path(), cid)) || fs::exists(partmeta_path(folder.path(), cid));
  }

  corvetail::testing::TempFolder folder;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  LaneRecords records;
  std::shared_ptr<swarm_task::LetheRegistry> lethe_registry = std::make_shared<swarm_task::LetheRegistry>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> network = p2p::channel<SwarmCommand>(4);
  NodeLanes lanes{records, [this] { return folder.path(); }, timers, NodeLaneLinks{lethe_registry, nullptr, network.first}};
};

// The whole-object requests to one peer go to the network task as one command, without the ids
// that are not the scheduler's; the seek test reads the express lane's set.
TEST_F(NodeLanesTest, ARequestToOnePeerIsOneCommandAndSeekingIsTheExpressLanesSet) {
  const auto peer = p2p::PeerId::random();
  auto asking = lanes.request_media_from_peer(peer, {kLaneCid, "../x", std::string(64, 'd')});
  p2p::CountingWaker waker;
  auto cx = waker.context();
  ASSERT_TRUE(asking->poll(cx).is_ready());
  auto sent = network.second.try_recv();
  ASSERT_TRUE(sent);
  const auto* asked = std::get_if<command::RequestMediaFromPeer>(&sent->value);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->peer, peer);
  EXPECT_EQ(asked->cids, (std::vector<std::string>{kLaneCid, std::string(64, 'd')}));
  auto nothing = lanes.request_media_from_peer(peer, {"x"});
  ASSERT_TRUE(nothing->poll(cx).is_ready());
  EXPECT_FALSE(network.second.try_recv()) << "no command without an object";

  EXPECT_FALSE(lanes.seeking());
  records.express_cids->insert(kLaneCid);
  EXPECT_TRUE(lanes.seeking());
}

// A Lethe node counts while the registry would choose it: its shard covers the object and it
// was seen within 1,800 s.
TEST_F(NodeLanesTest, ALetheHolderIsKnownWhileTheRegistryChoosesOne) {
  EXPECT_FALSE(lanes.lethe_holder_known(kLaneCid));
  const auto now = core::store_now_seconds();
  const auto node = p2p::PeerId::random();
  lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    registry.upsert({node, {"ff"}, 8, 0, 0, {}, static_cast<std::uint64_t>(now), core::LetheReachability::Open}, now);
  });
  EXPECT_FALSE(lanes.lethe_holder_known(kLaneCid)) << "a node of another shard";
  lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    registry.remove(node);
    registry.upsert({node, {}, 0, 0, 0, {}, static_cast<std::uint64_t>(now - 1801), core::LetheReachability::Open}, now);
  });
  EXPECT_FALSE(lanes.lethe_holder_known(kLaneCid)) << "not seen for too long";
  lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    registry.upsert({.peer_id = node, .last_seen = static_cast<std::uint64_t>(now)}, now);
  });
  EXPECT_TRUE(lanes.lethe_holder_known(kLaneCid));
}

TEST_F(NodeLanesTest, RequestsGoToTheirLanesAndMalformedIdsNowhere) {
  const auto hint = p2p::PeerId::random();
  for (const auto& cid : {kLaneCid, std::string(64, 'C'), std::string("../x")}) {
    lanes.express(LaneRequest{hint, cid});
    lanes.background(LaneRequest{hint, cid});
  }
  lanes.cancel_downloads_matching({kLaneCid, "nope"});
  auto express = *records.express_gestures->take_receiver();
  auto background = *records.background_gestures->take_receiver();
  EXPECT_EQ(express.try_recv(), (MediaGesture{hint, kLaneCid}));
  EXPECT_FALSE(express.try_recv());
  EXPECT_EQ(background.try_recv(), (MediaGesture{hint, kLaneCid}));
  EXPECT_FALSE(background.try_recv());
  EXPECT_TRUE(records.cancel_requests->contains(kLaneCid));
  EXPECT_FALSE(records.cancel_requests->contains("nope"));
  EXPECT_FALSE(lanes.downloading(kLaneCid));
  records.lane_cids->insert(kLaneCid);
  EXPECT_TRUE(lanes.downloading(kLaneCid));
}

TEST_F(NodeLanesTest, ACommandSeekGoesToTheLaneHoldingTheObject) {
  auto background = *records.background_seeks->take_receiver();
  auto express = *records.express_seeks->take_receiver();
  const p2p::Instant now{};
  EXPECT_FALSE(lanes.route_command_seek(kLaneCid, 10, now));
  EXPECT_EQ(background.try_recv(), (SeekTarget{kLaneCid, 10}));
  records.express_cids->insert(kLaneCid);
  EXPECT_FALSE(lanes.route_command_seek(kLaneCid, 20, now + std::chrono::seconds(5)));
  EXPECT_EQ(express.try_recv(), (SeekTarget{kLaneCid, 20}));
}

TEST_F(NodeLanesTest, ACancelPurgesAtOnceWhatNoLaneHoldsAndTheLaneTheRest) {
  p2p::testing::LogCapture log;
  const auto idle = std::string(64, 'a');
  const auto held = std::string(64, 'b');
  write_partial(idle, 1000);
  write_partial(held, 300);
  records.lane_cids->insert(held);
  EXPECT_EQ(lanes.cancel_downloads_matching({idle, held, "../../etc"}), 1000u);
  EXPECT_FALSE(partial_left(idle));
  EXPECT_TRUE(partial_left(held));
  EXPECT_TRUE(records.cancel_requests->contains(held));
  EXPECT_TRUE(records.purge_requests->contains(idle));  // stays until a lane lets go of it
  EXPECT_FALSE(records.purge_requests->contains("../../etc"));

  // The lane lets go: the request is recent, the files go with a line.
  EXPECT_EQ(records.purge_requests->purge_if_requested(held, folder.path(), *part_writer_registry(), timers->now()),
            300u);
  EXPECT_FALSE(partial_left(held));
  EXPECT_EQ(log.lines_with("info [MEDIA-PURGE] bbbbbbbbbbbbbbbb purgada por petición (300 bytes)").size(), 1u);
  EXPECT_FALSE(records.purge_requests->contains(held));
  // Nothing left to free: no line.
  EXPECT_EQ(records.purge_requests->purge_if_requested(idle, folder.path(), *part_writer_registry(), timers->now()), 0u);
  EXPECT_EQ(log.lines_with("[MEDIA-PURGE]").size(), 1u);
}

// "Detener" while a lane runs the download: its part writer deletes the files before the cancel
// returns, and refuses the chunks the lane still brings until the lane drops it at its next look.
TEST_F(NodeLanesTest, ACancelDeletesTheFilesOfADownloadALaneRunsThroughItsWriter) {
  const auto part = core::part_file_path(folder.path(), kLaneCid);
  fs::create_directories(part.parent_path());
  auto file = PartFile::open(part);
  ASSERT_TRUE(file && file->set_length(4096));
  std::ofstream(partmeta_path(folder.path(), kLaneCid)) << "{}";
  auto opened = open_part_writer(part_writer_registry(),
                                 PartWriterOpen{kLaneCid, part, partmeta_path(folder.path(), kLaneCid), std::move(*file),
                                                4096, 1024, "video/mp4", std::vector<std::uint8_t>(4, 0), {}});
  ASSERT_TRUE(opened) << opened.error().message;
  records.lane_cids->insert(kLaneCid);

  EXPECT_EQ(lanes.cancel_downloads_matching({kLaneCid}), 4096u);
  EXPECT_FALSE(partial_left(kLaneCid)) << "the lane still runs the download";
  EXPECT_EQ(part_writer_enqueue_chunk(opened->handle, 0, Bytes(1024, 1)), EnqueueOutcome::Purging);
  EXPECT_TRUE(records.cancel_requests->contains(kLaneCid));
  // The lane lets go: nothing is left to free.
  EXPECT_EQ(records.purge_requests->purge_if_requested(kLaneCid, folder.path(), *part_writer_registry(), timers->now()),
            0u);
}

TEST_F(NodeLanesTest, APurgeRequestOlderThan300sDeletesNothing) {
  write_partial(kLaneCid, 10);
  records.lane_cids->insert(kLaneCid);
  (void)lanes.cancel_downloads_matching({kLaneCid});
  timers->advance(300s);
  EXPECT_TRUE(records.purge_requests->recent(kLaneCid, timers->now()));
  timers->advance(1ns);
  EXPECT_FALSE(records.purge_requests->recent(kLaneCid, timers->now()));
  EXPECT_EQ(records.purge_requests->purge_if_requested(kLaneCid, folder.path(), *part_writer_registry(), timers->now()),
            0u);
  EXPECT_TRUE(partial_left(kLaneCid));
  EXPECT_FALSE(records.purge_requests->contains(kLaneCid));
}

TEST_F(NodeLanesTest, TheWaitEndsWhenTheLanesLetGoOrJustAfter2s) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto free = lanes.wait_downloads_released({kLaneCid});
  EXPECT_TRUE(free->poll(cx).is_ready());

  // Held by a download running in either lane, or by one the express lane still prepares.
  for (auto* holding : {records.lane_cids.get(), records.express_cids.get()}) {
    holding->insert(kLaneCid);
    auto released = lanes.wait_downloads_released({kLaneCid});
    EXPECT_TRUE(released->poll(cx).is_pending());
    timers->advance(100ms);
    EXPECT_TRUE(released->poll(cx).is_pending());
    holding->erase(kLaneCid);
    EXPECT_TRUE(released->poll(cx).is_pending());  // seen at the next look, 100 ms on
    timers->advance(100ms);
    EXPECT_TRUE(released->poll(cx).is_ready());
  }

  records.lane_cids->insert(kLaneCid);
  auto stuck = lanes.wait_downloads_released({kLaneCid});
  EXPECT_TRUE(stuck->poll(cx).is_pending());
  for (int step = 0; step < 20; ++step) {
    timers->advance(100ms);
    EXPECT_TRUE(stuck->poll(cx).is_pending()) << step;
  }
  timers->advance(100ms);
  EXPECT_TRUE(stuck->poll(cx).is_ready());
}

}  // namespace
}  // namespace corvetail::app::downloads
