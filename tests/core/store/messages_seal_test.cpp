/*
 * Checks the writes that move a sealed message row along: listing rows that still wait for a key,
 * clearing or replacing a seal, and storing the opened fields. Clearing and opening take the
 * envelope and seal the caller last read, and change the row only while it still holds both, so a
 * stale caller gets false and leaves the row alone. The tests store a message, try the mismatching
 * calls first, then make the matching call and read the row back.
 */
#include "core/store/messages_seal.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::sealed_message;
using testing::StoreTest;
using testing::text_message;

class SealedRows : public StoreTest {
 protected:
  void store_message(const ChatMessage& m) { ASSERT_TRUE(insert_message(store(), m)); }
  // The outer check covers a failed read and the inner one a missing row. Either is reported as a
  // test failure, and an empty message is returned so that the caller never dereferences nothing.
  ChatMessage row(const std::string& id) {
    auto m = get_message(store(), "g", id);
    EXPECT_TRUE(m && *m);
    return m && *m ? **m : ChatMessage{};
  }
  // The expectations below rely on this row having envelope {9, 9, 9} from the builder and seal
  // {5, 5} from here.
  static ChatMessage sealed_with_seal(std::string id) {
    auto m = sealed_message("g", std::move(id), 1, 100);
    m.seal = {5, 5};
    return m;
  }
};

TEST_F(SealedRows, ListsOnlyRowsWaitingForTheirKey) {
  store_message(sealed_message("g", "waiting", 1, 100));
  // Differs from the listed row only by its thumb key, which is enough to keep it out of the list.
  auto with_thumb_key = sealed_message("g", "keyed", 1, 100);
  with_thumb_key.thumb_key = "k";
  store_message(with_thumb_key);
  auto no_envelope = sealed_message("g", "plain", 1, 100, {});
  store_message(no_envelope);
  store_message(sealed_message("h", "elsewhere", 1, 100));
  auto listed = list_sealed_messages(store(), "g");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<SealedRow>{{"waiting", {9, 9, 9}}}));
}

TEST_F(SealedRows, ClearSealIsCompareAndSet) {
  store_message(sealed_with_seal("m"));
  // Set directly in SQL so that the later check can show that clearing the seal leaves the wire
  // sender alone.
  exec("UPDATE messages SET wire_sender = x'07' WHERE id = 'm'");
  // An empty expected seal is compared like any other value, so it does not match {5, 5}. The next
  // two calls get one of the two values wrong each.
  EXPECT_EQ(clear_message_seal(store(), "g", "m", Bytes{9, 9, 9}, Bytes{}), false);
  EXPECT_EQ(clear_message_seal(store(), "g", "m", Bytes{9, 9, 9}, Bytes{6}), false);
  EXPECT_EQ(clear_message_seal(store(), "g", "m", Bytes{1}, Bytes{5, 5}), false);
  EXPECT_EQ(row("m").seal, (Bytes{5, 5}));
  EXPECT_EQ(clear_message_seal(store(), "g", "m", Bytes{9, 9, 9}, Bytes{5, 5}), true);
  const auto cleared = row("m");
  EXPECT_TRUE(cleared.seal.empty());
  EXPECT_EQ(cleared.enc_body, (Bytes{9, 9, 9}));
  EXPECT_EQ(cleared.wire_sender, (Bytes{7}));
  // The cleared column must hold an empty blob and not NULL, a difference that an empty seal in
  // the message does not show.
  EXPECT_EQ(scalar("SELECT typeof(seal) = 'blob' FROM messages WHERE id = 'm'"), 1);
}

TEST_F(SealedRows, UpdateSealReplacesEnvelopeSealAndWireSender) {
  store_message(sealed_with_seal("m"));
  // An empty envelope is refused before anything changes, whereas the empty wire sender further
  // down is accepted and stored.
  EXPECT_EQ(update_message_seal(store(), "g", "m", Bytes{}, Bytes{1}, Bytes{2}), false);
  EXPECT_EQ(row("m").seal, (Bytes{5, 5}));
  EXPECT_EQ(update_message_seal(store(), "g", "missing", Bytes{1}, Bytes{1}, Bytes{2}), false);
  EXPECT_EQ(update_message_seal(store(), "g", "m", Bytes{1}, Bytes{3}, Bytes{}), true);
  const auto updated = row("m");
  EXPECT_EQ(updated.enc_body, (Bytes{1}));
  EXPECT_EQ(updated.seal, (Bytes{3}));
  EXPECT_TRUE(updated.wire_sender.empty());
}

TEST_F(SealedRows, OpenedFieldsAreWrittenOnlyIntoTheUnchangedSealedRow) {
  store_message(sealed_with_seal("m"));
  auto opened = text_message("g", "m", 1, 100, "abierto");
  opened.hls_segment_keys = {"k1", "k2"};
  EXPECT_EQ(write_opened_fields(store(), "g", "m", Bytes{1}, Bytes{5, 5}, opened), false);
  EXPECT_EQ(write_opened_fields(store(), "g", "m", Bytes{9, 9, 9}, Bytes{6}, opened), false);
  EXPECT_EQ(write_opened_fields(store(), "g", "m", Bytes{9, 9, 9}, Bytes{5, 5}, opened), true);
  EXPECT_EQ(row("m").text, "abierto");
  EXPECT_EQ(row("m").hls_segment_keys, (std::vector<std::string>{"k1", "k2"}));
  // Once opened, a second writer changes nothing.
  opened.text = "otra vez";
  // The same envelope and seal worked a moment ago, so this refusal shows that the first write
  // changed what the guard compares.
  EXPECT_EQ(write_opened_fields(store(), "g", "m", Bytes{9, 9, 9}, Bytes{5, 5}, opened), false);
  EXPECT_EQ(row("m").text, "abierto");
}

}  // namespace
}  // namespace corvetail::core
