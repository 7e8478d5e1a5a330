/*
 * Checks over a real store that the senders of a media object are listed once each, by their first
 * message carrying it, with empty senders left out.
 */
#include "core/store/media_senders.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

class MediaSenders : public testing::StoreTest {
 protected:
  void carry(std::string id, std::uint8_t sender, std::int64_t timestamp, std::string cid) {
    auto message = testing::text_message("g", std::move(id), sender, timestamp);
    message.media_cid = std::move(cid);
    // Sender 0 stands for a message without a sender.
    if (sender == 0) message.sender_peer_id.clear();
    testing::ok(insert_message(store(), message));
  }
};

TEST_F(MediaSenders, DistinctSendersByTheirFirstMessageWithoutEmptyOnes) {
  const std::string video(64, 'v'), other(64, 'o');
  carry("m1", 2, 300, video);
  carry("m2", 1, 100, video);
  carry("m3", 2, 50, other);
  carry("m4", 2, 400, video);
  carry("m5", 0, 10, video);
  // "m5" is earliest but has no sender. Peer 2 counts from 300, since its message at 50 carries
  // other media, so peer 1 at 100 leads.
  EXPECT_EQ(testing::ok(list_media_senders(store(), video)), (std::vector<Bytes>{testing::peer(1), testing::peer(2)}));
  EXPECT_TRUE(testing::ok(list_media_senders(store(), std::string(64, 'n'))).empty());
}

}  // namespace
}  // namespace corvetail::core
