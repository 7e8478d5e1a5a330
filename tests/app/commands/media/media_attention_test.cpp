// The media in view: what a change pushes forward, what it marks abandoned, and what it leaves.
#include "app/commands/media/on_demand/media_attention.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "tests/app/commands/media/media_fetch_fixture.hpp"

namespace corvetail::app {
namespace {

using testing::media_id;

class MediaAttentionTest : public testing::MediaFetchTest {
 protected:
  void store_media(const std::string& cid, const std::string& type) {
    core::ChatMessage message;
    message.id = "m-" + cid.substr(0, 4);
    message.group_id = "g1";
    message.sender_peer_id = own.to_bytes();
    message.timestamp = 1'700'000'000;
    message.media_cid = cid;
    message.media_type = type;
    ASSERT_TRUE(core::insert_message(*store, message));
  }
  void look_at(std::optional<std::string> cid) { set_attention(context, account(), std::move(cid)); }
  bool abandoned(const std::string& cid) { return state.downloads->abandoned->is_recently_abandoned(cid); }
  std::optional<std::string> in_view() {
    std::lock_guard lock(records().attention.mutex);
    return records().attention.cid;
  }
};

TEST_F(MediaAttentionTest, LeavingAnIncompleteVideoMarksItAbandoned) {
  const std::string video = media_id('v');
  const std::string photo = media_id('p');
  store_media(video, "video/mp4");
  store_media(photo, "image/jpeg");
  look_at(video);
  look_at(photo);
  EXPECT_TRUE(abandoned(video));
  EXPECT_TRUE(state.downloads->source_hub->is_of_interest(photo)) << "the photo got its search deadline";
  EXPECT_EQ(records().gestures.entries().back().first, photo);
  look_at(video);
  EXPECT_FALSE(abandoned(video)) << "looked at again";
  EXPECT_FALSE(abandoned(photo)) << "a photo is never marked";
}

TEST_F(MediaAttentionTest, ACompleteVideoIsNeverMarkedAndMediaOnDiskIsNoGesture) {
  const std::string video = media_id('v');
  const std::string other = media_id('o');
  store_media(video, "video/mp4");
  put_on_disk(video);
  look_at(video);
  EXPECT_TRUE(records().gestures.entries().empty()) << "on disk: no gesture";
  EXPECT_EQ(in_view(), video);
  look_at(other);
  EXPECT_FALSE(abandoned(video));
}

TEST_F(MediaAttentionTest, AVideoOnlyThePlayerKnewIsMarkedWhenTheViewClears) {
  const std::string played = media_id('q');
  records().player.note(played, timers->now());
  look_at(played);
  look_at(std::nullopt);
  EXPECT_EQ(in_view(), std::nullopt);
  EXPECT_TRUE(abandoned(played));
}

TEST_F(MediaAttentionTest, TheSameValueTwiceChangesNothing) {
  const std::string photo = media_id('p');
  look_at(photo);
  timers->advance(std::chrono::seconds(30));
  look_at(photo);
  ASSERT_EQ(records().gestures.entries().size(), 1u);
  EXPECT_EQ(records().gestures.entries()[0].second, p2p::Instant{}) << "not recorded again";
}

}  // namespace
}  // namespace corvetail::app
