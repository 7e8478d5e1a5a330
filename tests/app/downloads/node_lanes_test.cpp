// The lanes as the media commands reach them: each request on its lane's queue, cancels and
// seeks on their records, and content ids that are not the scheduler's left out everywhere.
#include "app/downloads/node_lanes.hpp"

#include <gtest/gtest.h>

namespace corvetail::app::downloads {
namespace {

const std::string kCid = std::string(64, 'c');

TEST(NodeLanes, RequestsGoToTheirLanesAndMalformedIdsNowhere) {
  LaneRecords records;
  NodeLanes lanes(records);
  const auto hint = p2p::PeerId::random();
  for (const auto& cid : {kCid, std::string(64, 'C'), std::string("../x")}) {
    lanes.express(LaneRequest{hint, cid});
    lanes.background(LaneRequest{hint, cid});
  }
  lanes.cancel_downloads_matching({kCid, "nope"});
  auto express = *records.express_gestures->take_receiver();
  auto background = *records.background_gestures->take_receiver();
  EXPECT_EQ(express.try_recv(), (MediaGesture{hint, kCid}));
  EXPECT_FALSE(express.try_recv());
  EXPECT_EQ(background.try_recv(), (MediaGesture{hint, kCid}));
  EXPECT_FALSE(background.try_recv());
  EXPECT_TRUE(records.cancel_requests->contains(kCid));
  EXPECT_FALSE(records.cancel_requests->contains("nope"));
  EXPECT_FALSE(lanes.downloading(kCid));
  records.lane_cids->insert(kCid);
  EXPECT_TRUE(lanes.downloading(kCid));
}

TEST(NodeLanes, ACommandSeekGoesToTheLaneHoldingTheObject) {
  LaneRecords records;
  NodeLanes lanes(records);
  auto background = *records.background_seeks->take_receiver();
  auto express = *records.express_seeks->take_receiver();
  const p2p::Instant now{};
  EXPECT_FALSE(lanes.route_command_seek(kCid, 10, now));
  EXPECT_EQ(background.try_recv(), (SeekTarget{kCid, 10}));
  records.express_cids->insert(kCid);
  EXPECT_FALSE(lanes.route_command_seek(kCid, 20, now + std::chrono::seconds(5)));
  EXPECT_EQ(express.try_recv(), (SeekTarget{kCid, 20}));
}

}  // namespace
}  // namespace corvetail::app::downloads
