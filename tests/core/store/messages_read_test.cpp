/*
 * Checks how stored messages are read back: single lookups, ordered pages, album and sender lists,
 * message keys, counts, and the point a catch-up starts from. Rows go in through insert_message,
 * and raw SQL then plants states such as a wrong column type, invalid UTF-8 or a dropped table.
 * Lists are compared as ids, so an expectation pins membership and order together. Results keep
 * two outcomes apart, a store error and a successful answer that finds nothing, and many
 * expectations depend on that difference.
 */
#include "core/store/messages_read.hpp"

#include <gtest/gtest.h>

#include "core/store/live_given_up_rows.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/store_clock.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::peer;
using testing::sealed_message;
using testing::StoreTest;
using testing::text_message;

class ReadMessages : public StoreTest {
 protected:
  // A failed ASSERT_TRUE returns from this helper only, so the calling test is marked failed but
  // carries on with the row absent.
  void put(const ChatMessage& m) { ASSERT_TRUE(insert_message(store(), m)); }
  static std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.id);
    return out;
  }
  // Works on its own copy and derives the cid from the id, so message "m" gets "cid-m", the value
  // SingleLookups expects.
  static ChatMessage with_media(ChatMessage m, std::string type) {
    m.media_cid = "cid-" + m.id;
    m.media_type = std::move(type);
    return m;
  }
};

TEST_F(ReadMessages, LenientColumnsDefaultAndRequiredOnesFailTheListing) {
  put(text_message("g", "m", 1, 100));
  // Three values that do not fit their columns: text for a width, a blob for a number, and a list
  // ending in a comma. The first two read as 0, and 'a,' splits into "a" and an empty last entry.
  exec("UPDATE messages SET media_width = 'wide', hls_segment_cids = 'a,', media_enc = x'01' WHERE id = 'm'");
  auto lenient = get_message(store(), "g", "m");
  // Two conditions are tested: the read succeeded and the row exists. error() is touched only when
  // the read failed.
  ASSERT_TRUE(lenient && *lenient) << (lenient ? "" : lenient.error().message);
  EXPECT_EQ((*lenient)->media_width, 0u);
  EXPECT_EQ((*lenient)->media_enc, 0u);
  EXPECT_EQ((*lenient)->hls_segment_cids, (std::vector<std::string>{"a", ""}));

  // The readable row "m" shares the group, so this shows that one unreadable timestamp fails the
  // whole listing instead of being skipped.
  put(text_message("g", "bad", 1, 200));
  exec("UPDATE messages SET timestamp = 'ayer' WHERE id = 'bad'");
  EXPECT_FALSE(list_recent_messages(store(), "g", 10));
}

TEST_F(ReadMessages, TextThatIsNotUtf8IsUnreadable) {
  put(text_message("g", "m", 1, 100));
  // The byte ff occurs nowhere in valid UTF-8, and the cast stores it as text unchanged. thumb_cid
  // tolerates this and falls back to its default.
  exec("UPDATE messages SET thumb_cid = CAST(x'ff' AS TEXT) WHERE id = 'm'");
  auto lenient = get_message(store(), "g", "m");
  ASSERT_TRUE(lenient && *lenient);
  EXPECT_EQ((*lenient)->thumb_cid, "");
  // c3 announces a two-byte character but 28 is not a continuation byte. sender_name is a required
  // column, so here the whole read fails.
  exec("UPDATE messages SET sender_name = CAST(x'c328' AS TEXT) WHERE id = 'm'");
  EXPECT_FALSE(get_message(store(), "g", "m"));
}

TEST_F(ReadMessages, StoredListsSplitOnEveryComma) {
  auto m = text_message("g", "m", 1, 100);
  m.hls_segment_cids = {"a", "b"};
  // The gap in the middle must survive storing and splitting, otherwise "z" would move from the
  // third position to the second.
  m.hls_segment_keys = {"x", "", "z"};
  put(m);
  EXPECT_EQ((*get_message(store(), "g", "m"))->hls_segment_cids, m.hls_segment_cids);
  EXPECT_EQ((*get_message(store(), "g", "m"))->hls_segment_keys, m.hls_segment_keys);
  // An empty column means no entries at all, not a list holding one empty entry.
  exec("UPDATE messages SET hls_segment_cids = '' WHERE id = 'm'");
  EXPECT_TRUE((*get_message(store(), "g", "m"))->hls_segment_cids.empty());
}

TEST_F(ReadMessages, SingleLookups) {
  auto m = with_media(text_message("g", "m", 1, 100, "hola"), "image/png");
  put(m);
  // A missing row is a successful read with an empty optional, which ok() would not accept if it
  // were an error.
  EXPECT_EQ(ok(get_message(store(), "g", "missing")), std::optional<ChatMessage>{});
  EXPECT_EQ(ok(get_message_sender(store(), "g", "m")), std::optional<Bytes>{peer(1)});
  EXPECT_EQ(ok(get_message_sender(store(), "g", "missing")), std::optional<Bytes>{});
  EXPECT_EQ(get_message_text(store(), "m"), std::string("hola"));
  EXPECT_FALSE(get_message_text(store(), "missing"));  // here a missing row is an error
  EXPECT_EQ(ok(get_message_media_cid(store(), "g", "m")), std::optional<std::string>{"cid-m"});
  // The id exists, but in group "g": the lookup needs both group and id to match.
  EXPECT_EQ(ok(get_message_media_cid(store(), "h", "m")), std::optional<std::string>{});
}

// The two rows are in different groups, so the name is chosen by time across groups.
TEST_F(ReadMessages, LatestSenderNameComesFromTheNewestMessage) {
  auto older = text_message("g", "a", 1, 100);
  older.sender_name = "antes";
  auto newer = text_message("h", "b", 1, 200);
  newer.sender_name = "ahora";
  put(older);
  put(newer);
  EXPECT_EQ(ok(get_latest_sender_name(store(), peer(1))), std::optional<std::string>{"ahora"});
  EXPECT_EQ(ok(get_latest_sender_name(store(), peer(2))), std::optional<std::string>{});
}

TEST_F(ReadMessages, RecentAndLaterPagesKeepTimestampThenStoredOrder) {
  // "b" is stored before "a" in the same second, so sorting by id would give a different result. A
  // page of three drops "b", the first stored of the two.
  put(text_message("g", "b", 1, 10));
  put(text_message("g", "a", 1, 10));
  put(text_message("g", "c", 1, 20));
  put(sealed_message("g", "d", 1, 30));
  put(text_message("h", "x", 1, 15));
  EXPECT_EQ(ids(*list_recent_messages(store(), "g", 3)), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(ids(*list_recent_messages(store(), "g", 0)), std::vector<std::string>{});
  EXPECT_EQ(ids(*list_messages_after(store(), "g", 10, 10, MessagesAfter::All)), (std::vector<std::string>{"c", "d"}))
      << "a whole second";
  // Later pages fill from the oldest end, so a limit of two keeps "b" and "a", whereas the recent
  // page above keeps the newest rows.
  EXPECT_EQ(ids(*list_messages_after(store(), "g", PageStart{0}, 2, MessagesAfter::All)),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(ids(*list_sealed_messages_after(store(), "g", PageStart{0}, 10)), (std::vector<std::string>{"d"}));
}

// A burst of one second holds more rows than a page: pages that start after their previous
// page's last row read it whole, in the order it was stored, whatever the ids.
TEST_F(ReadMessages, PagesAfterARowReadABusySecondWhole) {
  for (const char* id : {"m5", "m1", "m9", "m3", "m7"}) put(text_message("g", id, 1, 20));
  // Stored after the burst but one second earlier: timestamp decides first, and stored order only
  // settles ties.
  put(text_message("g", "before", 1, 19));
  put(sealed_message("g", "s1", 1, 20));
  put(text_message("g", "after", 1, 21));
  put(text_message("h", "other", 1, 20));
  std::vector<std::string> walked;
  PageStart start{19};
  // Seven rows at two a page take four pages, and the fifth comes back empty and ends the walk.
  // The bound stops a cursor that fails to advance from looping forever.
  for (int page = 0; page < 10; ++page) {
    auto rows = ok(list_messages_after(store(), "g", start, 2, MessagesAfter::All));
    if (rows.empty()) break;
    for (const auto& row : rows) walked.push_back(row.id);
    // The row id is what lets the next page resume inside second 20. With the timestamp alone,
    // everything after "m5" and "m1" in that second would be skipped.
    start = PageStart{rows.back().timestamp, rows.back().id};
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"m5", "m1", "m9", "m3", "m7", "s1", "after"}));

  struct Case {
    PageStart start;
    MessagesAfter which;
    std::vector<std::string> expected;
  };
  // With "m9" as the row, stored order m5, m1, m9, m3, m7, s1 leaves m3, m7 and s1 of that second.
  // In the {19, "m9"} case the row is in second 20, so second 19 is read again and "before"
  // returns.
  const Case cases[] = {
      // The second alone, without a row: all of it is skipped, as an older asker expects.
      {{20}, MessagesAfter::All, {"after"}},
      {{20, "m9"}, MessagesAfter::All, {"m3", "m7", "s1", "after"}},
      {{20, "s1"}, MessagesAfter::All, {"after"}},
      // A row this node does not hold, or holds in another second: the whole second again.
      {{20, "gone"}, MessagesAfter::All, {"m5", "m1", "m9", "m3", "m7", "s1", "after"}},
      {{20, "before"}, MessagesAfter::All, {"m5", "m1", "m9", "m3", "m7", "s1", "after"}},
      {{19, "m9"}, MessagesAfter::All, {"before", "m5", "m1", "m9", "m3", "m7", "s1", "after"}},
      {{20, "m9"}, MessagesAfter::Enveloped, {"s1"}},
      {{20, ""}, MessagesAfter::Enveloped, {"s1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(ok(list_messages_after(store(), "g", c.start, 10, c.which))), c.expected)
        << c.start.after << " " << c.start.row.value_or("-");
  }
}

TEST_F(ReadMessages, AlbumAndMediaLists) {
  constexpr const char* kAlbum = "application/x-corvetail-album";
  put(with_media(text_message("g", "a1", 1, 10, "t1"), kAlbum));
  put(with_media(text_message("g", "a2", 1, 20, "t2"), kAlbum));
  put(with_media(text_message("h", "a3", 2, 5, ""), kAlbum));
  put(with_media(text_message("g", "p", 1, 15), "image/jpeg"));
  put(text_message("g", "t", 1, 12));
  // The same two albums come newest first here, but oldest first in the media list and the
  // per-sender list below.
  EXPECT_EQ(ids(*list_group_album_messages(store(), "g")), (std::vector<std::string>{"a2", "a1"}));
  EXPECT_EQ(ids(*list_group_media_messages(store(), "g")), (std::vector<std::string>{"a1", "p", "a2"}));
  EXPECT_EQ(ids(*list_album_messages(store(), peer(1))), (std::vector<std::string>{"a1", "a2"}));
  auto texts = ok(list_album_message_texts(store()));
  // Sorted before comparing, so the test does not depend on the order in which the texts are
  // listed.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"", "t1", "t2"}));
}

// Name and time may come from different rows: peer 1 is listed with "nuevo" from 300 but with its
// last activity at 400.
TEST_F(ReadMessages, SendersWithTheirNewestNameNewestActivityFirst) {
  auto named = [](std::string id, std::uint8_t sender, std::int64_t ts, std::string name) {
    auto m = text_message("g", std::move(id), sender, ts);
    m.sender_name = std::move(name);
    return m;
  };
  put(named("1", 1, 100, "viejo"));
  put(named("2", 1, 300, "nuevo"));
  put(named("3", 1, 400, ""));
  put(named("4", 2, 500, ""));
  put(named("5", 3, 400, "tres"));
  auto anonymous = named("6", 0, 900, "nadie");
  // Without a sender id the row belongs to nobody. At 900 it would head the list if it were not
  // left out.
  anonymous.sender_peer_id.clear();
  put(anonymous);
  // The largest possible limit must still return every sender rather than overflow into an error
  // or an empty list.
  auto senders = list_group_senders(store(), "g", std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(senders) << senders.error().message;
  EXPECT_EQ(*senders, (std::vector<GroupSender>{{peer(2), "", 500}, {peer(1), "nuevo", 400}, {peer(3), "tres", 400}}));
  EXPECT_EQ(list_group_senders(store(), "g", 1)->size(), 1u);
}

TEST_F(ReadMessages, MessageKeysLeaveOutNegativeTimesAndLongIdsAndFollowTheFilter) {
  put(text_message("g", "own", 1, 10));
  put(sealed_message("g", "env", 2, 20));
  put(text_message("g", "plain", 2, 30));
  put(text_message("g", "neg", 1, -5));
  // The id length limit is inclusive: 129 characters are left out, 128 are kept. The helper below
  // cuts ids to five characters, hence "yyyyy".
  put(text_message("g", std::string(129, 'x'), 1, 40));
  put(text_message("g", std::string(128, 'y'), 1, 50));
  auto keys = [&](const MessageKeyFilter& filter) {
    std::vector<std::string> out;
    const auto listed = ok(list_message_keys(store(), "g", filter));
    for (const auto& key : listed) out.push_back(key.id.substr(0, 5));
    return out;
  };
  EXPECT_EQ(keys(HistoryScope::all()), (std::vector<std::string>{"own", "env", "plain", "yyyyy"}));
  EXPECT_EQ(keys(HistoryScope::enveloped()), (std::vector<std::string>{"env"}));
  // "plain" drops out because it is neither sent by peer 1 nor sealed, while "env" stays although
  // peer 2 sent it.
  EXPECT_EQ(keys(HistoryScope::own_or_enveloped(peer(1))), (std::vector<std::string>{"own", "env", "yyyyy"}));
  EXPECT_EQ(list_message_keys(store(), "g", HistoryScope::all())->front(), (MessageKey{10, "own"}));
}

TEST_F(ReadMessages, CountsAndTimestamps) {
  // Read once, so the stored future row and the values expected for it use the same instant.
  const auto now = store_now_seconds();
  put(text_message("g", "a", 1, 100));
  put(text_message("g", "b", 2, 200));
  put(text_message("g", "future", 2, now + 3600));
  EXPECT_EQ(count_group_messages(store(), "g"), 3u);
  EXPECT_EQ(count_messages_from_others(store(), "g", peer(1)), 2u);
  EXPECT_EQ(count_messages_up_to(store(), "g", 150), 1u);
  EXPECT_EQ(count_all_messages(store()), 3u);
  // The maximum includes the row an hour ahead of the clock, while the latest timestamp two lines
  // down ignores it and gives 200.
  EXPECT_EQ(get_max_message_timestamp(store(), "g"), now + 3600);
  EXPECT_EQ(get_max_message_timestamp(store(), "empty"), 0);
  EXPECT_EQ(get_latest_message_timestamp(store(), "g"), 200);
  EXPECT_EQ(latest_message_timestamp_before(store(), "g", 150), 100);
  EXPECT_EQ(latest_message_timestamp_before(store(), "g", 50), 0);
  EXPECT_EQ(get_first_message_timestamp(store(), "g"), 100);
  EXPECT_EQ(get_first_message_timestamp(store(), "empty"), 0);
  // Positions count from 1, newest first: with three rows, 1 is the future row and 3 is the
  // oldest. Position 0 and position 4 are absent, not errors.
  EXPECT_EQ(ok(get_nth_latest_timestamp(store(), "g", 0)), std::nullopt);
  EXPECT_EQ(ok(get_nth_latest_timestamp(store(), "g", 1)), now + 3600);
  EXPECT_EQ(ok(get_nth_latest_timestamp(store(), "g", 3)), 100);
  EXPECT_EQ(ok(get_nth_latest_timestamp(store(), "g", 4)), std::nullopt);
}

// Where a catch-up asks from. The rows of the case, by whom and when (peer 1 is this account),
// against the end of the history read at 1000.
TEST_F(ReadMessages, TheHistoryEndsAtTheNewestRowButOwnSendsNotOutYet) {
  // Out has no entry in either side table, Waiting has one in the live outbox, and GivenUp is
  // marked as given up.
  enum class Own { Out, Waiting, GivenUp };
  struct Row {
    std::uint8_t sender;
    std::int64_t at;
    Own own = Own::Out;
  };
  // end is the newest row before 1000 that is not an unsent own send. first_unsent is the earliest
  // own send before 1000 that is waiting or given up, and 0 if there is none. With {2, 100} and a
  // waiting {1, 900}, they are 100 and 900.
  const struct {
    const char* name;
    std::vector<Row> rows;
    std::int64_t end;
    std::int64_t first_unsent = 0;
  } cases[] = {
      {"nothing held", {}, 0},
      {"the others' rows", {{2, 100}, {3, 300}}, 300},
      {"an own send after them, out", {{2, 100}, {1, 900}}, 900},
      {"an own send after them still waiting, as a program just back from a pause takes one", {{2, 100}, {1, 900, Own::Waiting}}, 100, 900},
      {"an own send after them given up", {{2, 100}, {1, 900, Own::GivenUp}}, 100, 900},
      {"a row ahead of the clock", {{2, 100}, {2, 5000}}, 100},
      {"own sends only, none out", {{1, 100, Own::Waiting}, {1, 200, Own::GivenUp}}, 0, 100},
      {"own sends waiting, one ahead of the clock", {{1, 5000, Own::Waiting}, {1, 400, Own::Waiting}}, 0, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store and reuse the ids m1, m2 and so on, so leftovers in any of the
    // three tables would leak into the next case.
    exec("DELETE FROM messages; DELETE FROM live_outbox; DELETE FROM live_given_up");
    int n = 0;
    for (const Row& row : c.rows) {
      const auto id = "m" + std::to_string(++n);
      put(text_message("g", id, row.sender, row.at));
      if (row.own == Own::Waiting) {
        ASSERT_TRUE(enqueue_live_outbox(store(), id, "g", Bytes{1, 2}, row.at));
      }
      if (row.own == Own::GivenUp) {
        ASSERT_TRUE(mark_live_given_up(store(), {{id, "g", GivenUpWord::NotKept, row.at}}));
      }
    }
    // A row of another group just below the bound: if the group were ignored, the end would come
    // out as 999.
    put(text_message("otro", "x", 2, 999));
    EXPECT_EQ(ok(history_end_before(store(), "g", 1000)), c.end);
    EXPECT_EQ(ok(first_unsent_before(store(), "g", 1000)), c.first_unsent);
  }
}

// A store that cannot answer must never read as "no messages" (0 or absent).
TEST_F(ReadMessages, CountsAndTimestampsReportStoreErrors) {
  put(text_message("g", "a", 1, 100));
  // EXPECT_FALSE looks at the Result itself, not the number inside, so a successful 0 would fail
  // these checks.
  exec("DROP TABLE messages");
  EXPECT_FALSE(count_all_messages(store()));
  EXPECT_FALSE(get_latest_message_timestamp(store(), "g"));
  EXPECT_FALSE(latest_message_timestamp_before(store(), "g", 150));
  EXPECT_FALSE(history_end_before(store(), "g", 150));
  EXPECT_FALSE(first_unsent_before(store(), "g", 150));
  EXPECT_FALSE(get_first_message_timestamp(store(), "g"));
  EXPECT_FALSE(get_nth_latest_timestamp(store(), "g", 1));
}

}  // namespace
}  // namespace corvetail::core
