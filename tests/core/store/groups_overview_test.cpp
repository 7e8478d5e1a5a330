/*
 * Checks the per-group figures computed from stored messages: the preview of the last message, the
 * number of distinct senders, and the unread count. Each comes back as a map keyed by group id,
 * and a group with nothing to report has no entry instead of a zero or blank one. Messages go in
 * through insert_message, and raw SQL adds the read cursors and damaged values.
 */
#include "core/store/groups_overview.hpp"

#include <gtest/gtest.h>

#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::peer;
using testing::StoreTest;
using testing::text_message;

class GroupOverview : public StoreTest {
 protected:
  void put(const ChatMessage& m) { ASSERT_TRUE(insert_message(store(), m)); }
  void add_group(const std::string& id) {
    Group g;
    g.id = id;
    ASSERT_TRUE(upsert_group(store(), g));
  }
};

TEST_F(GroupOverview, PreviewIsTheNewestMessageTiesByTheLastStored) {
  add_group("g");
  add_group("empty");
  put(text_message("g", "a", 1, 50, "viejo"));
  put(text_message("g", "c", 2, 100, "segundo"));
  // Ties with "c" at 100 and has the smaller id, yet wins because it was stored last: ids like
  // these carry no writing order.
  put(text_message("g", "b", 3, 100, "último"));
  // The newest message of all, but its group has no groups row, so it gets no preview. "empty" is
  // the reverse case, a row without messages, and is left out too.
  put(text_message("not-a-group", "x", 1, 500));
  const auto previews = ok(list_group_previews(store()));
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews.at("g"), (GroupPreview{"nombre", peer(3), "último", "", 100}));
}

// Texts whose ids carry their writer's order (1700000000010 ms, within their second): the last
// written is the last shown, also when an earlier one arrived after it.
TEST_F(GroupOverview, PreviewIsTheMessageTheScreenShowsLast) {
  add_group("g");
  put(text_message("g", "018bcfe5-680a-7001-9b22-0000000000a2", 2, 1'700'000'000, "escrito después"));
  put(text_message("g", "018bcfe5-680a-7000-8a11-0000000000a1", 2, 1'700'000'000, "escrito antes"));
  EXPECT_EQ(ok(list_group_previews(store())).at("g").text, "escrito después");
}

TEST_F(GroupOverview, PreviewLookupThatFailsOnlyDropsItsGroup) {
  add_group("g");
  add_group("h");
  put(text_message("g", "a", 1, 50));
  put(text_message("h", "b", 1, 50));
  // SQLite keeps a blob as a blob even in a text column, so reading this preview fails. The call
  // as a whole still succeeds and returns the other group.
  exec("UPDATE messages SET text = x'00' WHERE group_id = 'h'");
  const auto previews = ok(list_group_previews(store()));
  EXPECT_EQ(previews.size(), 1u);
  EXPECT_TRUE(previews.contains("g"));
}

TEST_F(GroupOverview, SenderCountsIgnoreEmptySenders) {
  put(text_message("g", "a", 1, 1));
  put(text_message("g", "b", 1, 2));
  put(text_message("g", "c", 2, 3));
  auto anonymous = text_message("h", "d", 0, 4);
  anonymous.sender_peer_id.clear();
  put(anonymous);
  // Two of the three messages in "g" share a sender, which gives 2. "h" has only an empty sender
  // and therefore no entry.
  EXPECT_EQ(ok(count_group_senders(store())), (std::map<std::string, std::uint64_t>{{"g", 2}}));
}

TEST_F(GroupOverview, UnreadCountsFollowTheReadCursor) {
  put(text_message("g1", "a", 2, 50));
  put(text_message("g1", "b", 2, 150));
  put(text_message("g2", "c", 1, 150));  // own message after the cursor
  put(text_message("g2", "d", 2, 90));
  put(text_message("g3", "e", 2, 500));  // no cursor, no entry
  put(text_message("g4", "f", 2, 500));
  // A cursor that is not a number counts from the start, so both messages in g1 are unread. "+600"
  // is read as 600, which is past g4's message at 500. g2 has only an own message and one from
  // before its cursor.
  exec("INSERT INTO config (key, value) VALUES ('read_ts:g1', 'ayer'), ('read_ts:g2', '100'), "
       "('read_ts:g4', '+600')");
  EXPECT_EQ(ok(count_unread_since_read(store(), peer(1))), (std::map<std::string, std::uint64_t>{{"g1", 2}}));
  exec("UPDATE config SET value = '-5' WHERE key = 'read_ts:g4'");
  EXPECT_EQ(ok(count_unread_since_read(store(), peer(1))).at("g4"), 1u);
}

}  // namespace
}  // namespace corvetail::core
