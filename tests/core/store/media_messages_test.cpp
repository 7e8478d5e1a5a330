// Which message answers the media lookups, over a real store.
#include "core/store/media_messages.hpp"

#include "core/store/messages_insert.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::text_message;

class MediaMessagesTest : public testing::StoreTest {
 protected:
  // Every message carries the same content id, so the lookups have to choose between them. The
  // time doubles as the size and goes into the filename: time 200 gives "f200.png" with 200 bytes,
  // which tells which message answered.
  void carrying(std::string group, std::string id, std::int64_t at, std::string thumb = "", std::string thumb_key = "",
                Bytes sender = Bytes(3, 0xab)) {
    auto m = text_message(std::move(group), std::move(id), 1, at);
    m.sender_peer_id = std::move(sender);
    m.media_cid = "media";
    m.media_type = "image/png";
    m.media_filename = "f" + std::to_string(at) + ".png";
    m.media_size = at;
    m.thumb_cid = std::move(thumb);
    m.thumb_key = std::move(thumb_key);
    ASSERT_TRUE(insert_message(store(), m));
  }
};

// An id that no message carries is an ordinary empty answer, not an error, and so is an empty id
// for the thumbnail.
TEST_F(MediaMessagesTest, NothingCarriesIt) {
  EXPECT_EQ(get_media_file_info(store(), "media"), std::nullopt);
  EXPECT_EQ(get_media_origin(store(), "media"), std::nullopt);
  EXPECT_EQ(ok(get_media_message_info(store(), "media")), std::nullopt);
  EXPECT_EQ(ok(get_media_thumb(store(), "media")), std::nullopt);
  EXPECT_EQ(ok(get_media_thumb(store(), "")), std::nullopt);
}

TEST_F(MediaMessagesTest, TheNewestMessageAnswersTheDetails) {
  carrying("g", "a", 100);
  // The newer message has no sender. It still answers, and nothing from the older one, which has a
  // sender, is mixed in.
  carrying("h", "b", 200, "t", "", Bytes{});
  EXPECT_EQ(ok(get_media_message_info(store(), "media")),
            (MediaMessageInfo{"f200.png", "image/png", 200, "h", "t", {}, ""}));
  EXPECT_TRUE(get_media_file_info(store(), "media"));
  EXPECT_TRUE(get_media_origin(store(), "media"));
}

// The choice runs in steps: a thumbnail must be present, then a key wins, then the earlier time,
// the smaller group and the smaller id. In the last case the earlier, keyed message loses because
// it has no thumbnail.
TEST_F(MediaMessagesTest, ThumbnailPrefersAKeyThenTheEarliest) {
  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::string, std::string>> rows;
    MediaThumbRef expected;
  };
  // Each row reads group, id, time, thumbnail, key. Both tie cases insert the loser first, so
  // insertion order cannot give the expected answer.
  const Case cases[] = {
      {"a keyed message wins over an earlier one", {{"g", "1", 100, "t1", ""}, {"g", "2", 200, "t2", "k2"}}, {"t2", "k2"}},
      {"without keys, the earliest", {{"g", "1", 100, "t1", ""}, {"g", "2", 200, "t2", ""}}, {"t1", ""}},
      {"same time: the smaller group", {{"h", "1", 100, "t1", "k"}, {"g", "2", 100, "t2", "k"}}, {"t2", "k"}},
      {"same group and time: the smaller id", {{"g", "b", 100, "t1", "k"}, {"g", "a", 100, "t2", "k"}}, {"t2", "k"}},
      {"a message without a thumbnail never answers", {{"g", "1", 50, "", "k"}, {"g", "2", 100, "t", ""}}, {"t", ""}},
  };
  for (const Case& c : cases) {
    // The cases reuse ids and the content id. A keyed "t2" left from the first case would win the
    // second, which expects "t1".
    exec("DELETE FROM messages");
    for (const auto& [group, id, at, thumb, key] : c.rows) carrying(group, id, at, thumb, key);
    EXPECT_EQ(ok(get_media_thumb(store(), "media")), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace corvetail::core
