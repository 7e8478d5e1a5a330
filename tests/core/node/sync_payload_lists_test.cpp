/*
 * Tests how records are packed into length-prefixed frames and read back as lists. Most tests
 * build a blob with append_frame, sometimes damage it, and check what the unpack functions still
 * return. Damage is handled in two ways: a whole frame with unreadable content costs chat messages
 * and likes just that record, while key events stop there. The last two tests cover the writing
 * side, where a byte budget decides which records go in.
 */
#include "core/node/sync_payload_lists.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

const Bytes kGarbage = {0x0a, 0x10};  // a text field announcing more bytes than follow

ChatMessage message(std::string id) {
  ChatMessage m;
  m.id = std::move(id);
  m.group_id = "g";
  return m;
}

// Each wrap gets its index as the recipient bytes, so a test can tell from the recipient which
// wrap a row was built from.
KeyEventData key_event(std::uint32_t version, std::size_t wraps) {
  KeyEventData event;
  event.group_id = "g";
  event.key_version = version;
  event.created_by = {1, 2, 3};
  event.timestamp = 77;
  event.signature = Bytes(64, 9);
  for (std::size_t i = 0; i < wraps; ++i) {
    event.wrapped_for.push_back(KeyWrap{Bytes(32, static_cast<std::uint8_t>(i)), Bytes(32, 5), Bytes(24, 6),
                                        Bytes(48, 7)});
  }
  return event;
}

TEST(SyncPayloadLists, ShortBlobsAreEmptyLists) {
  // Sizes 0 to 3 are too short for the four-byte length that starts a frame.
  for (std::size_t size = 0; size < 4; ++size) {
    Bytes blob(size, 0);
    EXPECT_TRUE(unpack_messages(blob).empty());
    EXPECT_TRUE(unpack_likes(blob).empty());
    EXPECT_TRUE(unpack_key_events(blob).empty());
  }
}

TEST(SyncPayloadLists, BadFrameIsSkippedInRecordListsButEndsKeyEvents) {
  Bytes messages;
  append_frame(messages, encode_chat_message(message("a")));
  // The frame's own length is correct and only its content fails to decode, so the reader knows
  // where the next frame starts and still reaches "c".
  append_frame(messages, kGarbage);
  append_frame(messages, encode_chat_message(message("c")));
  auto read = unpack_messages(messages);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].id, "a");
  EXPECT_EQ(read[1].id, "c");

  Bytes likes;
  ContentLike like;
  like.id = "l1";
  append_frame(likes, kGarbage);
  append_frame(likes, encode_content_like(like));
  ASSERT_EQ(unpack_likes(likes).size(), 1u);

  Bytes events;
  append_frame(events, encode_key_event(key_event(1, 1)));
  append_frame(events, kGarbage);
  // This event is valid, yet it must not appear in the rows because the unreadable frame before it
  // ends the list.
  append_frame(events, encode_key_event(key_event(3, 1)));
  auto rows = unpack_key_events(events);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key_version, 1u);
}

TEST(SyncPayloadLists, KeyEventRowTakesTheFirstWrapAndSkipsEventsWithout) {
  Bytes events;
  append_frame(events, encode_key_event(key_event(1, 0)));
  append_frame(events, encode_key_event(key_event(2, 3)));
  auto rows = unpack_key_events(events);
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.group_id, "g");
  EXPECT_EQ(row.key_version, 2u);
  EXPECT_EQ(row.created_by, (Bytes{1, 2, 3}));
  EXPECT_EQ(row.timestamp, 77);
  // Recipient bytes of 0 identify wrap 0 of the three. Version 1 has no wraps and gives no row,
  // which is why the single row is version 2.
  EXPECT_EQ(row.recipient, Bytes(32, 0));
  EXPECT_EQ(row.eph_pub, Bytes(32, 5));
  EXPECT_EQ(row.nonce, Bytes(24, 6));
  EXPECT_EQ(row.sealed, Bytes(48, 7));
  EXPECT_EQ(row.signature, Bytes(64, 9));
}

TEST(SyncPayloadLists, FrameCutShortEndsTheList) {
  Bytes blob;
  append_frame(blob, encode_chat_message(message("a")));
  append_frame(blob, encode_chat_message(message("b")));
  auto cut = encode_chat_message(message("c"));
  append_frame(blob, cut);
  // The last frame now announces one byte more than remains, so reading ends after "a" and "b".
  blob.resize(blob.size() - 1);
  EXPECT_EQ(unpack_messages(blob).size(), 2u);
}

TEST(MessagePage, PacksWithinTheBudgetButNeverEmpty) {
  auto m = message(std::string(91, 'x'));
  // The budgets below depend on this size: 96 bytes plus the four-byte length make 100 per frame.
  ASSERT_EQ(encode_chat_message(m).size(), 96u);
  std::vector<ChatMessage> three(3, m);

  struct Case {
    std::size_t budget;
    std::size_t count;
  };
  // The budget is inclusive: 199 has room for one frame and 200 for exactly two. A budget of 0
  // still yields one message, so a reader paging through a list always moves forward.
  for (auto c : {Case{0, 1}, Case{199, 1}, Case{200, 2}, Case{299, 2}, Case{300, 3}, Case{10'000, 3}}) {
    auto page = pack_message_page(three, c.budget);
    EXPECT_EQ(page.count, c.count) << c.budget;
    EXPECT_EQ(page.blob.size(), 100 * c.count);
    EXPECT_EQ(unpack_messages(page.blob).size(), c.count);
  }
  auto empty = pack_message_page({}, 100);
  EXPECT_EQ(empty.count, 0u);
  EXPECT_TRUE(empty.blob.empty());
}

// A record too large for what is left of the budget is passed over, not an end: one oversized
// withdrawal kept from anyone must not keep every later one off the page.
TEST(RecordLists, AFrameThatDoesNotFitIsPassedOver) {
  const std::vector<Bytes> records{Bytes(10, 1), Bytes(500, 2), Bytes(10, 3), Bytes(90, 4)};
  Bytes blob;
  // With its length each record takes 14, 504, 14 and 94 bytes. The second exceeds 120, the first
  // and third make 28, and the fourth would bring that to 122.
  EXPECT_EQ(append_frames_within(blob, records, 120), 2u);
  Bytes expected;
  append_frame(expected, records[0]);
  append_frame(expected, records[2]);
  EXPECT_EQ(blob, expected) << "the fourth would pass the budget after the third";
  Bytes none;
  // The smallest frame needs 14 bytes, so 13 admits nothing. Unlike a message page, this list may
  // stay empty.
  EXPECT_EQ(append_frames_within(none, records, 13), 0u);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace corvetail::core
