/*
 * Covers direct chats and blocked peers as they are stored and read back. A chat is keyed by its
 * id, and inserting it again overwrites most fields but keeps the first creation time and a known
 * peer pseudonym. Lookups by peer pass over chats in state 3, and updates to a chat that does not
 * exist succeed without effect. Blocked peers have a similar merge rule: the first blocking time
 * stays, and only a non-empty name replaces the old one. Some rows are written in raw SQL to give
 * the readers values that the typed functions would not produce.
 */
#include "core/store/pchat_direct_chats.hpp"

#include <gtest/gtest.h>

#include "core/store/pchat_blocked.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

// Builds a chat that differs between tests only in what they compare. The peer pseudonym stays
// empty unless a test sets it, which matters because an empty one may still be filled in later.
DirectChatRow chat(std::string id, std::uint8_t with, std::int64_t created_at, std::int64_t state = 2) {
  DirectChatRow row;
  row.chat_id = std::move(id);
  row.peer = peer(with);
  row.my_pseudo = Bytes{1, 2};
  row.name = "Ana";
  row.state = state;
  row.created_at = created_at;
  return row;
}

class DirectChatsTest : public StoreTest {};

TEST_F(DirectChatsTest, RepeatedInsertKeepsFirstCreationAndKnownPseudonym) {
  struct Case {
    const char* label;
    Bytes stored_pseudo;
    Bytes new_pseudo;
    Bytes expected;
  };
  const Case cases[] = {
      {"empty new keeps stored", {7}, {}, {7}},
      {"different new keeps stored", {7}, {8}, {7}},
      {"empty stored takes new", {}, {8}, {8}},
  };
  // Each case uses a chat id of its own, so rows from earlier cases cannot take part in the merge.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = std::string("c-") + c.label;
    auto first = chat(id, 1, 100);
    first.peer_pseudo = c.stored_pseudo;
    ASSERT_TRUE(insert_direct_chat(store(), first));

    // The second insert changes the peer, state, time, name, verified flag, key version and
    // creator flag, so a field wrongly kept from the first row shows up in the comparison.
    auto again = chat(id, 2, 999, 3);
    again.peer_pseudo = c.new_pseudo;
    again.name = "Bea";
    again.verified = true;
    again.key_version = 4;
    again.created_by_me = true;
    ASSERT_TRUE(insert_direct_chat(store(), again));

    auto stored = get_direct_chat(store(), id);
    ASSERT_TRUE(stored && *stored);
    // The expected row starts as the second insert and takes back just the two protected fields:
    // creation time 100 instead of 999, and the pseudonym of the case.
    auto expected = again;
    expected.peer_pseudo = c.expected;
    expected.created_at = 100;
    EXPECT_EQ(**stored, expected);
  }
}

TEST_F(DirectChatsTest, ByPeerSkipsBlockedChatsAndPrefersNewest) {
  ASSERT_TRUE(insert_direct_chat(store(), chat("old", 1, 100, 1)));
  // Newer than the other chat of peer 1 but in state 3, so the lookup must fall back to the one
  // created at 100.
  ASSERT_TRUE(insert_direct_chat(store(), chat("new-blocked", 1, 200, 3)));
  ASSERT_TRUE(insert_direct_chat(store(), chat("only-blocked", 2, 100, 3)));
  // Two chats of one peer with equal times make the lookup break a tie. The answer has to be
  // stable, and it is b, the larger id.
  ASSERT_TRUE(insert_direct_chat(store(), chat("a", 3, 100)));
  ASSERT_TRUE(insert_direct_chat(store(), chat("b", 3, 100)));

  auto found = get_direct_chat_by_peer(store(), peer(1));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->chat_id, "old");

  auto blocked_only = get_direct_chat_by_peer(store(), peer(2));
  // Having only a blocked chat is a successful lookup with no row, not an error.
  ASSERT_TRUE(blocked_only);
  EXPECT_FALSE(*blocked_only);

  auto tie = get_direct_chat_by_peer(store(), peer(3));
  ASSERT_TRUE(tie && *tie);
  EXPECT_EQ((*tie)->chat_id, "b");
}

TEST_F(DirectChatsTest, ListsOldestFirstWithTiesById) {
  // z is the oldest and comes first despite its id. b is inserted before a with the same time, so
  // a coming first shows that ids decide the tie and not insertion order.
  ASSERT_TRUE(insert_direct_chat(store(), chat("z", 1, 50)));
  ASSERT_TRUE(insert_direct_chat(store(), chat("b", 2, 100)));
  ASSERT_TRUE(insert_direct_chat(store(), chat("a", 3, 100)));

  auto chats = list_direct_chats(store());
  ASSERT_TRUE(chats);
  std::vector<std::string> ids;
  for (const auto& c : *chats) ids.push_back(c.chat_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b"}));

  auto set = list_direct_chat_ids(store());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->size(), 3u);
  EXPECT_TRUE(set->count("a"));
  EXPECT_TRUE(*is_direct_chat(store(), "z"));
  EXPECT_FALSE(*is_direct_chat(store(), "grupo"));
}

TEST_F(DirectChatsTest, RenameChangesTheChatsGroupRowOnly) {
  ASSERT_TRUE(insert_direct_chat(store(), chat("c1", 1, 100)));
  // The group row c1 shares its id with the direct chat, while g1 is a group with no chat behind
  // it.
  exec("INSERT INTO groups (id, name) VALUES ('c1', 'viejo'), ('g1', 'grupo')");

  ASSERT_TRUE(rename_direct_chat(store(), "c1", "nuevo"));
  // Renaming an id that is no direct chat succeeds but must leave the group of that id alone, so
  // g1 is still called grupo afterwards.
  ASSERT_TRUE(rename_direct_chat(store(), "g1", "otro"));
  ASSERT_TRUE(rename_direct_chat(store(), "nadie", "x"));

  EXPECT_EQ((*get_direct_chat(store(), "c1"))->name, "nuevo");
  EXPECT_EQ(query_texts(store(), "SELECT name FROM groups ORDER BY id"),
            (std::vector<std::string>{"nuevo", "grupo"}));
}

TEST_F(DirectChatsTest, PeerPseudonymIsSetOnce) {
  auto unknown = chat("c1", 1, 100);
  ASSERT_TRUE(insert_direct_chat(store(), unknown));

  // An empty pseudonym is answered with false and does not use up the single chance to set it, as
  // the next call shows.
  auto empty = set_direct_chat_peer_pseudo(store(), "c1", Bytes{});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  auto first = set_direct_chat_peer_pseudo(store(), "c1", Bytes{5});
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);

  // The answer tells whether the value was written. Here {5} is already stored, so {6} is refused
  // and {5} remains.
  auto second = set_direct_chat_peer_pseudo(store(), "c1", Bytes{6});
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ((*get_direct_chat(store(), "c1"))->peer_pseudo, Bytes{5});
}

TEST_F(DirectChatsTest, StateAndVerifiedUpdatesQueueTheChatKey) {
  ASSERT_TRUE(insert_direct_chat(store(), chat("c1", 1, 100)));
  // Drops whatever the insert queued, so the key found next can only come from the state update.
  exec("DELETE FROM acct_changes");

  ASSERT_TRUE(set_direct_chat_state(store(), "c1", 2));  // same value: still queued
  EXPECT_EQ(query_texts(store(), "SELECT key FROM acct_changes"), (std::vector<std::string>{"chat/c1"}));

  ASSERT_TRUE(set_direct_chat_verified(store(), "c1", true));
  // Updating an unknown chat is still a success, so callers cannot use the result to learn whether
  // the chat exists.
  ASSERT_TRUE(set_direct_chat_state(store(), "nadie", 3));
  auto stored = get_direct_chat(store(), "c1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->verified);
}

TEST_F(DirectChatsTest, ReaderTakesLowBitsOfKeyVersionAndRefusesWrongStorageClasses) {
  // 4294967301 is 2^32 + 5, so keeping the low 32 bits gives 5.
  exec("INSERT INTO direct_chats (chat_id, key_version) VALUES ('big', 4294967301)");
  auto big = get_direct_chat(store(), "big");
  ASSERT_TRUE(big && *big);
  EXPECT_EQ((*big)->key_version, 5u);

  // The peer is stored as text where the reader wants a blob. Reading that chat fails, and so does
  // the whole listing, because one unreadable row is not skipped.
  exec("INSERT INTO direct_chats (chat_id, peer) VALUES ('texty', 'abc')");
  EXPECT_FALSE(get_direct_chat(store(), "texty"));
  EXPECT_FALSE(list_direct_chats(store()));
}

class BlockedPeersTest : public StoreTest {};

TEST_F(BlockedPeersTest, BlockingAgainKeepsFirstTimeAndOnlyANewName) {
  ASSERT_TRUE(block_peer(store(), peer(1), "Ana", 100));
  // The empty name does not erase Ana, and the later time 200 does not replace 100.
  ASSERT_TRUE(block_peer(store(), peer(1), "", 200));
  auto kept = get_blocked_peer(store(), peer(1));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, (BlockedPeerRow{peer(1), "Ana", 100}));

  ASSERT_TRUE(block_peer(store(), peer(1), "Bea", 300));
  EXPECT_EQ(**get_blocked_peer(store(), peer(1)), (BlockedPeerRow{peer(1), "Bea", 100}));
}

TEST_F(BlockedPeersTest, UnblockReportsWhetherThePersonWasBlocked) {
  // Unblocking someone who was not blocked succeeds with the answer false, so the caller can tell
  // it apart from a failed query.
  EXPECT_FALSE(*unblock_peer(store(), peer(1)));
  ASSERT_TRUE(block_peer(store(), peer(1), "Ana", 100));
  EXPECT_TRUE(*is_peer_blocked(store(), peer(1)));
  EXPECT_TRUE(*unblock_peer(store(), peer(1)));
  EXPECT_FALSE(*is_peer_blocked(store(), peer(1)));
}

TEST_F(BlockedPeersTest, ListsNewestFirstWithTiesByPeerBytes) {
  auto empty = list_blocked_peers(store());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Inserted as 9, 3, 2 and expected as 2, 3, 9. Peers 2 and 3 share time 200, and their order is
  // the reverse of their insertion.
  ASSERT_TRUE(block_peer(store(), peer(9), "", 100));
  ASSERT_TRUE(block_peer(store(), peer(3), "", 200));
  ASSERT_TRUE(block_peer(store(), peer(2), "", 200));
  auto listed = list_blocked_peers(store());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].peer, peer(2));
  EXPECT_EQ((*listed)[1].peer, peer(3));
  EXPECT_EQ((*listed)[2].peer, peer(9));
}

TEST_F(BlockedPeersTest, ATextPeerIsNeverFoundAndSpoilsTheList) {
  exec("INSERT INTO chat_blocked (peer, name, blocked_at) VALUES ('abc', 'x', 1)");
  // In SQLite a text value never equals a blob, even with the same bytes, so the lookup finds no
  // row and reports no error. The listing compares nothing, reaches the row and fails on it.
  auto found = get_blocked_peer(store(), as_bytes(std::string_view("abc")));
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_FALSE(list_blocked_peers(store()));
}

}  // namespace
}  // namespace corvetail::core::testing
