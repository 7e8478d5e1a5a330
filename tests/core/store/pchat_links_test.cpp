/*
 * Exercises the life of a chat link, from insertion through use and revocation to listing. Whether
 * a use works depends on the link's kind, on earlier uses and on the expiry time, and revoking is
 * recorded separately without blocking uses. An unknown token is answered with false or no row
 * instead of an error. Inserting a token that is already stored changes nothing, so used and
 * revoked marks cannot be reset that way.
 */
#include "core/store/pchat_links.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

// The token and the number both come from the tag, so calling link with the same tag again gives
// the same token. An expiry of 0 means the link never expires.
ChatLinkRow link(std::uint8_t tag, std::int64_t kind = 1, std::int64_t created_at = 100, std::int64_t expires_at = 0) {
  ChatLinkRow row;
  row.token = Bytes(16, tag);
  row.n = tag;
  row.kind = kind;
  row.created_at = created_at;
  row.expires_at = expires_at;
  return row;
}

class ChatLinksTest : public StoreTest {};

// A revoked link still takes the acceptance of a request that came through it before.
TEST_F(ChatLinksTest, UseFollowsKindAndExpiryWhateverTheRevocation) {
  struct Case {
    const char* label;
    ChatLinkRow link;
    bool revoked;
    std::int64_t now;
    std::vector<bool> answers;  // one per use, in turn
    bool used_after;
  };
  // Kind 1 works once and is then marked used; kind 2 keeps working and is never marked. A link
  // works only while now is before its expiry: at now = 10, expiry 10 is refused and expiry 11
  // works. A refused expired link stays unused.
  const Case cases[] = {
      {"one use", link(1), false, 10, {true, false}, true},
      {"reusable", link(2, 2), false, 10, {true, true, true}, false},
      {"expires at now", link(3, 1, 100, 10), false, 10, {false}, false},
      {"expires later", link(4, 1, 100, 11), false, 10, {true}, true},
      {"never expires", link(5, 2, 100, 0), false, 1'000'000'000, {true}, false},
      {"revoked reusable", link(6, 2), true, 10, {true, true}, false},
      {"revoked one use", link(7), true, 10, {true, false}, true},
      {"revoked and expired", link(8, 2, 100, 10), true, 10, {false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(insert_chat_link(store(), c.link));
    if (c.revoked) {
      ASSERT_TRUE(*revoke_chat_link(store(), c.link.token));
    }
    for (bool expected : c.answers) {
      auto worked = use_chat_link(store(), c.link.token, c.now);
      ASSERT_TRUE(worked);
      EXPECT_EQ(*worked, expected);
    }
    EXPECT_EQ((*get_chat_link(store(), c.link.token))->used, c.used_after);
  }
}

TEST_F(ChatLinksTest, UnknownTokensAreNeitherUsedNorRevoked) {
  EXPECT_FALSE(*use_chat_link(store(), Bytes(16, 9), 10));
  EXPECT_FALSE(*revoke_chat_link(store(), Bytes(16, 9)));
  EXPECT_FALSE(*get_chat_link(store(), Bytes(16, 9)));
}

TEST_F(ChatLinksTest, RevokingTwiceStillFindsTheLink) {
  ASSERT_TRUE(insert_chat_link(store(), link(1)));
  EXPECT_TRUE(*revoke_chat_link(store(), link(1).token));
  // The answer says that the link exists, not that this call changed it, so a repeated revocation
  // is also true.
  EXPECT_TRUE(*revoke_chat_link(store(), link(1).token));
  EXPECT_TRUE((*get_chat_link(store(), link(1).token))->revoked);
}

TEST_F(ChatLinksTest, InsertingAnExistingTokenKeepsTheStoredRow) {
  ASSERT_TRUE(insert_chat_link(store(), link(1)));
  ASSERT_TRUE(*use_chat_link(store(), link(1).token, 10));
  ASSERT_TRUE(*revoke_chat_link(store(), link(1).token));

  // Same token with kind 2 and time 500. The insert reports success, yet the stored row keeps kind
  // 1, time 100 and both marks.
  auto fresh = link(1, 2, 500);
  ASSERT_TRUE(insert_chat_link(store(), fresh));
  auto stored = **get_chat_link(store(), link(1).token);
  EXPECT_EQ(stored.kind, 1);
  EXPECT_EQ(stored.created_at, 100);
  EXPECT_TRUE(stored.used);
  EXPECT_TRUE(stored.revoked);
}

TEST_F(ChatLinksTest, ListsNewestFirstAndTheLaterInsertFirstWithinASecond) {
  ASSERT_TRUE(insert_chat_link(store(), link(1, 1, 100)));
  ASSERT_TRUE(insert_chat_link(store(), link(2, 1, 200)));
  // Shares time 200 with link 2 and has the lower tag, but was inserted later. Its first place
  // shows that insertion order decides the tie.
  ASSERT_TRUE(insert_chat_link(store(), link(0, 1, 200)));
  auto listed = list_chat_links(store());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].n, 0u);
  EXPECT_EQ((*listed)[1].n, 2u);
  EXPECT_EQ((*listed)[2].n, 1u);
}

TEST_F(ChatLinksTest, ReaderTakesLowBitsOfTheLinkNumber) {
  // 4294967298 is 2^32 + 2, so the low 32 bits give 2.
  exec("INSERT INTO chat_links (token, n) VALUES (X'01', 4294967298)");
  auto stored = get_chat_link(store(), Bytes{1});
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->n, 2u);
}

}  // namespace
}  // namespace corvetail::core::testing
