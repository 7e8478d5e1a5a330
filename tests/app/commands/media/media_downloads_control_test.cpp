// The commands that stop downloads and switch prefetching, over a real account: what the source
// hub no longer wants, what the lanes are asked to let go of, what stays on disk, and the setting
// a restart reads.
#include "app/commands/media/download_control_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/sources/source_hub.hpp"
#include "app/startup/startup_settings.hpp"
#include "app/state/media/media_command_state.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"

namespace corvetail::app {
namespace {

class MediaDownloadsControlTest : public testing::MediaCommandTest {
 protected:
  downloads::LaneRecords& lanes() { return env.state.downloads->lanes; }
  downloads::SourceHub& hub() { return *env.state.downloads->source_hub; }

  const std::string cid = std::string(64, 'a');
  const std::string other = std::string(64, 'b');
  const p2p::PeerId source = p2p::PeerId::random();
};

TEST_F(MediaDownloadsControlTest, ACancelReachesTheLanesAndKeepsThePartFile) {
  hub().enqueue(cid);
  hub().enqueue(other);
  write(media_root() / (cid + ".part"), "half");
  EXPECT_EQ(*call(cancel_media_download, {{"cid", cid}}), "null");
  EXPECT_EQ(hub().on_new_peer(source, {cid, other}), 1u) << "a peer that comes asks only for the other object";
  EXPECT_TRUE(lanes().cancel_requests->contains(cid)) << "waits there until a lane meets the download";
  EXPECT_FALSE(lanes().cancel_requests->contains(other));
  EXPECT_EQ(read(media_root() / (cid + ".part")), "half") << "a later request resumes from it";
}

TEST_F(MediaDownloadsControlTest, ACancelOfAnIdTheLanesCannotTakeIsRefused) {
  hub().enqueue(cid);
  for (const auto& id : {std::string(64, 'A'), std::string("../db"), std::string(65, 'a')}) {
    EXPECT_EQ(call(cancel_media_download, {{"cid", id}}), command_failure(kInvalidMediaId)) << id;
  }
  EXPECT_FALSE(call(cancel_media_download, {{"cid", 7}}));
  EXPECT_FALSE(call(cancel_media_download));
  EXPECT_EQ(hub().on_new_peer(source, {cid}), 1u);
  EXPECT_TRUE(lanes().cancel_requests->empty());
}

TEST_F(MediaDownloadsControlTest, CancellingAllEmptiesTheHubsWishesAndMakesTheBackgroundLaneGiveWay) {
  hub().enqueue(cid);
  hub().enqueue(other);
  for (int time = 0; time < 2; ++time) {
    EXPECT_EQ(*call(cancel_all_media_downloads), "null");
    EXPECT_EQ(hub().on_new_peer(source, {cid, other}), 0u) << "the hub wants neither any more";
    EXPECT_TRUE(lanes().gesture_flag->load());
  }
}

TEST_F(MediaDownloadsControlTest, ThePrefetchSwitchHoldsAtOnceAndAfterARestart) {
  for (const bool enabled : {false, true, false}) {
    SCOPED_TRACE(enabled);
    EXPECT_EQ(*call(set_prefetch_enabled, {{"enabled", enabled}}), "null");
    EXPECT_EQ(env.state.media_commands->prefetch_enabled.load(), enabled);
    EXPECT_EQ(setting("media:prefetch_enabled"), enabled ? "1" : "0");
    EXPECT_EQ(read_setting_flags(*store).media_prefetch, enabled) << "what start-up reads";
  }
  for (const auto& refused : {nlohmann::json{{"enabled", "true"}}, nlohmann::json{{"enabled", 1}},
                              nlohmann::json::object()}) {
    EXPECT_FALSE(call(set_prefetch_enabled, refused)) << refused;
  }
  EXPECT_FALSE(env.state.media_commands->prefetch_enabled.load());
  EXPECT_EQ(setting("media:prefetch_enabled"), "0");
}

}  // namespace
}  // namespace corvetail::app
