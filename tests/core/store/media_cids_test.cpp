// What may be announced in the distributed hash table, over a real store: every way a content
// id can belong to a private chat holds it back, and every read the store cannot answer holds
// back what it was about.
#include "core/store/media_cids.hpp"

#include "core/store/messages_insert.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

using testing::text_message;

class MediaAnnounceGate : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec("INSERT INTO direct_chats (chat_id) VALUES ('chat')");
    carry("g", "g-photo", "photo", "g-thumb");
    carry("chat", "c-photo", "secret", "c-thumb");
    carry("chat", "c-again", "both", "");
    carry("g", "g-again", "both", "");
    auto video = text_message("chat", "c-video", 2, 30);
    video.media_cid = "c-film";
    video.hls_init_cid = "c-init";
    video.hls_manifest = "m";
    video.hls_segment_cids = {"c-seg1", "c-seg2"};
    ASSERT_TRUE(insert_message(store(), video));
    // The vault copy outlives the chat's message it was saved from.
    exec("INSERT INTO shared_files (cid, filename, origin_group_id, thumb_cid) VALUES "
         "('c-saved', 'a.jpg', 'chat', 'c-saved-thumb'), ('g-saved', 'b.jpg', 'g', 'g-saved-thumb'), "
         "('mine', 'c.jpg', '', '')");
  }
  void carry(const std::string& group, const std::string& id, const std::string& media, const std::string& thumb) {
    auto message = text_message(group, id, 1, 10);
    message.media_cid = media;
    message.thumb_cid = thumb;
    ASSERT_TRUE(insert_message(store(), message));
  }
  const std::vector<std::string> asked = {"photo",  "g-thumb", "secret",  "c-thumb",       "both",   "c-film",
                                          "c-init", "c-seg2",  "c-saved", "c-saved-thumb", "g-saved", "mine"};
  const std::set<std::string> held_back = {"secret", "c-thumb", "both",    "c-film",
                                           "c-init", "c-seg2",  "c-saved", "c-saved-thumb"};
};

TEST_F(MediaAnnounceGate, EveryWayIntoAPrivateChatHoldsTheIdBack) {
  EXPECT_EQ(private_chat_media_cids(store(), asked), held_back);
  EXPECT_EQ(announceable_media_cids(store(), asked),
            (std::vector<std::string>{"photo", "g-thumb", "g-saved", "mine"}));
  for (const auto& cid : asked) {
    SCOPED_TRACE(cid);
    EXPECT_EQ(may_announce_media(store(), cid), !held_back.contains(cid));
  }
  EXPECT_TRUE(private_chat_media_cids(store(), {}).empty());
  EXPECT_TRUE(may_announce_group_media(store(), "g"));
  EXPECT_FALSE(may_announce_group_media(store(), "chat"));
}

TEST_F(MediaAnnounceGate, WithoutPrivateChatsEverythingMayGo) {
  exec("DELETE FROM direct_chats");
  EXPECT_TRUE(private_chat_media_cids(store(), asked).empty());
}

// Each table the answer reads, hidden in turn: what the read was about stays quiet.
TEST_F(MediaAnnounceGate, AReadTheStoreCannotAnswerAnnouncesNothingItWasAbout) {
  struct Case {
    const char* table;
    std::size_t warnings;
  };
  const std::set<std::string> all(asked.begin(), asked.end());
  for (const Case& c : {Case{"direct_chats", 1}, Case{"messages", 0}, Case{"shared_files", 0}}) {
    SCOPED_TRACE(c.table);
    p2p::testing::LogCapture log;
    exec(std::string("ALTER TABLE ") + c.table + " RENAME TO hidden");
    EXPECT_EQ(private_chat_media_cids(store(), asked), all);
    EXPECT_EQ(log.lines_with("no se anuncia nada ahora").size(), c.warnings);
    exec(std::string("ALTER TABLE hidden RENAME TO ") + c.table);
  }
  EXPECT_EQ(private_chat_media_cids(store(), asked), held_back) << "the store is whole again";
  exec("DROP TABLE direct_chats");
  EXPECT_FALSE(may_announce_group_media(store(), "g")) << "a group the store cannot tell from a chat stays quiet";
}

}  // namespace
}  // namespace corvetail::core
