// The view of a stored message: time of day, sender, the sealed-body placeholder, optional keys
// and media presence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "app/state/media/message_view.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/statement_helpers.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app::testing {
namespace {

class MessageViewTest : public CommandTest {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    start_account(kAbandonPhrase);
    folders = resolve_media_folders(*store, account_folder);
  }

  MessageInfo view(const core::ChatMessage& message) {
    return build_message_info(message, own_peer.to_bytes(), *store, folders);
  }

  void put_media_file(const std::string& cid) {
    std::filesystem::create_directories(folders.media_root);
    std::ofstream(folders.media_root / cid) << "object";
  }

  MediaFolders folders;
};

TEST_F(MessageViewTest, TimeOfDayIsLocalAndEmptyOutsideTheCalendar) {
  struct Case {
    std::int64_t timestamp;
    const char* expected;
  };
  const Case cases[] = {{0, "00:00"}, {-1, "23:59"}, {7 * 3600 + 5 * 60, "07:05"}, {INT64_MAX, ""}, {INT64_MIN, ""}};
  for (const auto& c : cases) EXPECT_EQ(local_time_of_day(c.timestamp), c.expected) << c.timestamp;
}

TEST_F(MessageViewTest, ATextMessageHasExactlyItsAlwaysPresentKeys) {
  core::ChatMessage message;
  message.id = "m-1";
  message.group_id = "g";
  message.sender_peer_id = own_peer.to_bytes();
  message.sender_name = "Ana";
  message.timestamp = 3600;
  message.text = "hola \"mundo\"";
  const auto info = view(message);
  EXPECT_EQ(to_json(info),
            "{\"id\":\"m-1\",\"group_id\":\"g\",\"sender_name\":\"Ana\",\"sender_peer_id\":\"" + own_peer.to_base58() +
                "\",\"text\":\"hola \\\"mundo\\\"\",\"timestamp\":3600,\"time_str\":\"01:00\",\"is_own\":true,"
                "\"media_cid\":\"\",\"media_type\":\"\",\"media_filename\":\"\",\"media_size\":0,\"media_width\":0,"
                "\"media_height\":0,\"media_available\":true,\"media_on_disk\":false,\"media_start_ready\":false,"
                "\"thumb_cid\":\"\"}");
}

TEST_F(MessageViewTest, OptionalKeysAppearWhenSet) {
  core::ChatMessage message;
  message.thumb_data = {0xff, 0x00, 0x10};
  message.reply_to_id = "r";
  message.reshare_of_msg_id = "s";
  message.hls_segment_cids = {"a", "b"};
  const auto json = nlohmann::json::parse(to_json(view(message)));
  EXPECT_EQ(json["thumb_data_b64"], "/wAQ");
  EXPECT_EQ(json["reply_to_id"], "r");
  EXPECT_EQ(json["reshare_of_msg_id"], "s");
  EXPECT_EQ(json["hls_segment_cids"], (nlohmann::json{"a", "b"}));
}

TEST_F(MessageViewTest, SenderThatIsNoPeerIdIsShownEmptyAndNotOwn) {
  core::ChatMessage message;
  message.sender_peer_id = {1, 2, 3};
  const auto info = view(message);
  EXPECT_EQ(info.sender_peer_id, "");
  EXPECT_FALSE(info.is_own);
}

TEST_F(MessageViewTest, ASealedBodyShowsThePlaceholderUntilAnyBodyFieldIsOpen) {
  core::ChatMessage sealed;
  sealed.enc_body = {9, 9, 9};
  EXPECT_EQ(view(sealed).text, kSealedBodyPlaceholder);
  EXPECT_EQ(std::string(kSealedBodyPlaceholder).size(), 53u);
  // In a private chat it is the chat's key that is awaited.
  core::DirectChatRow chat;
  chat.chat_id = "chat-1";
  chat.peer = p2p::PeerId::random().to_bytes();
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  sealed.group_id = chat.chat_id;
  EXPECT_EQ(view(sealed).text, kSealedChatBodyPlaceholder);
  sealed.media_filename = "foto.jpg";
  EXPECT_EQ(view(sealed).text, "");
}

TEST_F(MessageViewTest, MediaPresence) {
  core::ChatMessage photo;
  photo.media_cid = "photo1";
  photo.media_type = "image/jpeg";
  EXPECT_FALSE(view(photo).media_on_disk);
  put_media_file("photo1");
  EXPECT_TRUE(view(photo).media_on_disk);
  EXPECT_TRUE(view(photo).media_start_ready);

  core::ChatMessage video;
  video.media_cid = "video1";
  video.media_type = "video/mp4";
  video.hls_init_cid = "init1";
  video.hls_segment_cids = {"seg1", "seg2"};
  put_media_file("init1");
  put_media_file("seg1");
  EXPECT_FALSE(view(video).media_start_ready);
  put_media_file("seg2");
  EXPECT_FALSE(view(video).media_on_disk);
  EXPECT_TRUE(view(video).media_start_ready);
  EXPECT_TRUE(view(video).media_available);
}

}  // namespace
}  // namespace corvetail::app::testing
