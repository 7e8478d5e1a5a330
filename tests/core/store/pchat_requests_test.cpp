/*
 * Covers requests to open a chat, which are stored as pending (status 0) and later answered with
 * status 1 or 2. The upsert does the guarding: it replaces the requester's earlier pending
 * request, enforces limits per group, per link and in total, and never reopens an answered id. A
 * refusal by these rules is a successful result holding false, while a row that is not pending is
 * an error. Scrubbing, pruning, listing and discarding siblings then work on the stored rows by
 * status. Raw SQL sets up combinations that the upsert would not leave behind.
 */
#include "core/store/pchat_requests.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

// Builds a pending request. With a token it comes through a link and has no group; without one it
// gets a group named after the requester, so the limit per group stays out of tests that are about
// something else.
ChatRequestRow request(std::string chat_id, std::uint8_t from, std::int64_t received_at, Bytes token = {}) {
  ChatRequestRow row;
  row.chat_id = std::move(chat_id);
  row.requester_peer = peer(from);
  row.requester_name = "Ana";
  row.chat_key = Bytes(32, 7);
  row.preview_text = "hola";
  row.preview_thumb = Bytes{1, 2, 3};
  row.via_token = std::move(token);
  // Each requester through a group of its own, unless a test shares one.
  if (row.via_token.empty()) row.via_group_id = "g" + std::to_string(from);
  row.received_at = received_at;
  return row;
}

class ChatRequestsTest : public StoreTest {
 protected:
  std::vector<std::string> pending_ids() {
    return query_texts(store(), "SELECT chat_id FROM chat_requests WHERE status = 0 ORDER BY chat_id");
  }
};

TEST_F(ChatRequestsTest, OneGroupOrOneLinkCarriesAtMostTwentyFivePendingRequestsOfOtherPeople) {
  const Bytes token(16, 9);
  // Requesters 0 to 24 use the group and 100 to 124 the link. They are all different, so no
  // request replaces another and both routes end up with exactly 25.
  for (int i = 0; i < 25; ++i) {
    auto via_group = request("g" + std::to_string(i), static_cast<std::uint8_t>(i), 10);
    via_group.via_group_id = "aa";
    ASSERT_TRUE(*upsert_chat_request(store(), via_group));
    auto via_link = request("l" + std::to_string(i), static_cast<std::uint8_t>(100 + i), 10, token);
    via_link.via = 2;
    ASSERT_TRUE(*upsert_chat_request(store(), via_link));
  }
  // Requester 60 is new and the group already carries 25 pending requests, so this one is refused.
  // The same person gets in through group bb below, which shows that the limit belongs to the
  // group.
  auto group_26th = request("g-new", 60, 20);
  group_26th.via_group_id = "aa";
  EXPECT_FALSE(*upsert_chat_request(store(), group_26th));
  auto link_26th = request("l-new", 160, 20, token);
  link_26th.via = 2;
  EXPECT_FALSE(*upsert_chat_request(store(), link_26th));

  auto other_group = request("g-other", 60, 20);
  other_group.via_group_id = "bb";
  EXPECT_TRUE(*upsert_chat_request(store(), other_group));
  // Requester 3 already has g3 waiting in the full group. That request is left out of the count
  // and then replaced, so the number of rows does not grow.
  auto same_requester = request("g3-bis", 3, 30);
  same_requester.via_group_id = "aa";
  EXPECT_TRUE(*upsert_chat_request(store(), same_requester)) << "its own request through the group is not counted";
  const auto copy = get_chat_request(store(), "l4").value().value();
  EXPECT_TRUE(*upsert_chat_request(store(), copy)) << "a copy of a stored request is not new";
  // 25 through the group and 25 through the link make 50, and g-other makes 51. The replacement
  // and the copy add no rows.
  EXPECT_EQ(count_rows("chat_requests"), 51);
}

TEST_F(ChatRequestsTest, OnlyPendingRequestsAreAcceptedForStorage) {
  auto answered = request("c1", 1, 100);
  answered.status = 1;
  auto refused = upsert_chat_request(store(), answered);
  ASSERT_FALSE(refused);
  // The exact message is checked, including the offending status at its end.
  EXPECT_EQ(refused.error().message, "upsert_chat_request sólo guarda solicitudes pendientes (status 1)");
  EXPECT_EQ(count_rows("chat_requests"), 0);
}

TEST_F(ChatRequestsTest, ANewRequestReplacesTheRequestersPendingOne) {
  ASSERT_TRUE(*upsert_chat_request(store(), request("c1", 1, 100)));
  // Another chat id from the same requester, so c1 has to disappear instead of waiting next to c2.
  ASSERT_TRUE(*upsert_chat_request(store(), request("c2", 1, 200)));
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"c2"}));
}

TEST_F(ChatRequestsTest, PendingRequestsAreCappedAtOnePerRequesterAndAHundredInAll) {
  // Each requester has a separate group here, so no group comes near 25 and only the total of 100
  // is at work.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(*upsert_chat_request(store(), request("r" + std::to_string(i), static_cast<std::uint8_t>(i), 10)));
  }
  auto stranger = upsert_chat_request(store(), request("new", 200, 20));
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(*stranger);
  EXPECT_EQ(count_rows("chat_requests"), 100);

  // The store is full, but requester 5 already holds a place. r5 is removed and r5-bis takes it,
  // so the count stays at 100.
  auto known = upsert_chat_request(store(), request("r5-bis", 5, 30));
  ASSERT_TRUE(known);
  EXPECT_TRUE(*known);
  EXPECT_EQ(count_rows("chat_requests"), 100);
  EXPECT_FALSE(*get_chat_request(store(), "r5"));

  // Repeating the same chat id updates the name but keeps the first arrival time, 10 and not 40.
  // Otherwise a requester could stay at the top of the list, and away from pruning, by asking
  // again.
  auto repeat = request("r7", 7, 40);
  repeat.requester_name = "Otra";
  ASSERT_TRUE(*upsert_chat_request(store(), repeat));
  auto stored = get_chat_request(store(), "r7");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->requester_name, "Otra");
  EXPECT_EQ((*stored)->received_at, 10);
}

TEST_F(ChatRequestsTest, AnAnsweredChatIdIsNotReopened) {
  for (std::int64_t status : {1, 2}) {
    SCOPED_TRACE(status);
    const std::string id = "c" + std::to_string(status);
    // Both rounds use requester 1. By the second round the first request is answered, so it is no
    // longer pending and is not replaced.
    ASSERT_TRUE(*upsert_chat_request(store(), request(id, 1, 100)));
    ASSERT_TRUE(set_chat_request_status(store(), id, status));
    auto before = get_chat_request(store(), id);

    auto again = request(id, 1, 200);
    again.requester_name = "cambiado";
    auto kept = upsert_chat_request(store(), again);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(*kept);
    // Compares the whole row, so neither the new name nor the new arrival time may have slipped
    // in.
    EXPECT_EQ(*get_chat_request(store(), id), *before);
  }
}

TEST_F(ChatRequestsTest, ScrubDropsKeyMaterialOfAnsweredRequestsOnly) {
  ASSERT_TRUE(*upsert_chat_request(store(), request("pending", 1, 100)));
  ASSERT_TRUE(*upsert_chat_request(store(), request("answered", 2, 100)));
  ASSERT_TRUE(set_chat_request_status(store(), "answered", 1));

  // Succeeds without changing anything, because a pending request still needs its key and preview.
  // The comparison below checks every field of it.
  ASSERT_TRUE(scrub_chat_request(store(), "pending"));
  ASSERT_TRUE(scrub_chat_request(store(), "answered"));

  EXPECT_EQ(**get_chat_request(store(), "pending"), request("pending", 1, 100));
  auto scrubbed = **get_chat_request(store(), "answered");
  EXPECT_TRUE(scrubbed.chat_key.empty());
  EXPECT_TRUE(scrubbed.preview_text.empty());
  EXPECT_TRUE(scrubbed.preview_thumb.empty());
  // Only the key and the preview go; who asked remains on record.
  EXPECT_EQ(scrubbed.requester_name, "Ana");
}

TEST_F(ChatRequestsTest, PruneComparesArrivalTimesStrictly) {
  ASSERT_TRUE(*upsert_chat_request(store(), request("p-old", 1, 99)));
  ASSERT_TRUE(*upsert_chat_request(store(), request("p-edge", 2, 100)));
  ASSERT_TRUE(*upsert_chat_request(store(), request("a-old", 3, 49)));
  ASSERT_TRUE(*upsert_chat_request(store(), request("a-edge", 4, 50)));
  ASSERT_TRUE(set_chat_request_status(store(), "a-old", 1));
  ASSERT_TRUE(set_chat_request_status(store(), "a-edge", 2));

  // The first cutoff is for pending requests and the second for answered ones. p-old at 99 is
  // below 100 and a-old at 49 is below 50, so both go, while the rows at exactly 100 and 50 stay.
  auto removed = prune_chat_requests(store(), 100, 50);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(query_texts(store(), "SELECT chat_id FROM chat_requests ORDER BY chat_id"),
            (std::vector<std::string>{"a-edge", "p-edge"}));
}

TEST_F(ChatRequestsTest, PendingRequestFromIgnoresAnsweredAndBreaksTiesByLargerId) {
  // Written in SQL because the upsert would keep only one pending request for this requester. c is
  // the newest but already answered, so a and b tie at 100 and the larger id wins.
  exec("INSERT INTO chat_requests (chat_id, requester_peer, received_at, status) VALUES "
       "('a', " + blob_literal(peer(1)) + ", 100, 0), ('b', " + blob_literal(peer(1)) + ", 100, 0), "
       "('c', " + blob_literal(peer(1)) + ", 500, 1)");
  auto found = get_pending_request_from(store(), peer(1));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->chat_id, "b");

  auto none = get_pending_request_from(store(), peer(2));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(ChatRequestsTest, ListsByStatusNewestArrivalFirst) {
  // b is inserted before a with the same arrival time, so a coming first shows that ties go by
  // ascending id. y is newer than all of them but has another status.
  exec("INSERT INTO chat_requests (chat_id, received_at, status) VALUES "
       "('x', 100, 0), ('b', 200, 0), ('a', 200, 0), ('y', 300, 1)");
  auto listed = list_chat_requests(store(), 0);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& r : *listed) ids.push_back(r.chat_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "x"}));
}

TEST_F(ChatRequestsTest, DiscardSiblingsRemovesOtherPendingRequestsOfTheSameLink) {
  const Bytes token(16, 0xAA);
  const auto t = blob_literal(token);
  // Beside the three siblings to be removed there is one row for each reason to be spared: keep is
  // the id passed in, answered is not pending, and other came through a different token.
  exec("INSERT INTO chat_requests (chat_id, via_token, received_at, status) VALUES "
       "('keep', " + t + ", 100, 0), ('s2', " + t + ", 300, 0), ('s1', " + t + ", 200, 0), "
       "('s0', " + t + ", 200, 0), ('answered', " + t + ", 50, 1), ('other', " + blob_literal(Bytes(16, 0xBB)) +
       ", 10, 0)");

  // Requests that came through a group have no token, so an empty one must match nothing.
  // Otherwise unrelated requests would be removed as siblings.
  auto none = discard_sibling_chat_requests(store(), Bytes{}, "keep");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto removed = discard_sibling_chat_requests(store(), token, "keep");
  ASSERT_TRUE(removed);
  // The removed ids are returned, not just a count, so the caller learns which chats are gone.
  EXPECT_EQ(*removed, (std::vector<std::string>{"s0", "s1", "s2"}));
  EXPECT_EQ(query_texts(store(), "SELECT chat_id FROM chat_requests ORDER BY chat_id"),
            (std::vector<std::string>{"answered", "keep", "other"}));

  // Repeating the call finds no siblings left and returns an empty list, not an error.
  auto again = discard_sibling_chat_requests(store(), token, "keep");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(ChatRequestsTest, ReaderKeepsNodeItemsAsTextAndDeletesByChatId) {
  auto row = request("c1", 1, 100);
  // The list is stored and returned as the same text, character for character, without being
  // parsed on the way.
  row.node_items = R"(["n1","n2"])";
  ASSERT_TRUE(*upsert_chat_request(store(), row));
  EXPECT_EQ((*get_chat_request(store(), "c1"))->node_items, R"(["n1","n2"])");
  ASSERT_TRUE(delete_chat_request(store(), "c1"));
  EXPECT_FALSE(*get_chat_request(store(), "c1"));
}

}  // namespace
}  // namespace corvetail::core::testing
