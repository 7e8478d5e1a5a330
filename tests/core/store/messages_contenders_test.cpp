/*
 * Checks the table of rival sealed copies kept beside a message: what is admitted, how many, for
 * how long and in what order they are listed. The tests add copies through add(), which goes
 * through the real admission rules, or write rows straight into the table when they need a chosen
 * arrival time or digest. Expiry happens inside an accepted insertion, so the time passed to add()
 * decides which earlier rows go.
 */
#include "core/store/messages_contenders.hpp"

#include <gtest/gtest.h>

#include "core/store/store_clock.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::sealed_message;
using testing::StoreTest;
using testing::text_message;

class Contenders : public StoreTest {
 protected:
  // The writer lock is held for the whole call, because add_message_contender works on a
  // connection its caller has already locked.
  Result<bool> add(const ChatMessage& m, std::int64_t now = store_now_seconds()) {
    auto writer = store().lock_writer();
    return add_message_contender(*writer, m, now);
  }
  // Each half of the tag becomes a doubled hex digit, so tag 1 gives the digest x'0011'. The wire
  // is empty, which is enough for rows that are counted and never decoded.
  void put_raw(const std::string& id, std::int64_t arrived_at, std::uint8_t digest_tag, const std::string& group = "g") {
    exec("INSERT INTO message_contenders (group_id, id, digest, wire, arrived_at) VALUES ('" + group + "', '" + id +
         "', x'" + std::string(2, "0123456789abcdef"[digest_tag >> 4]) + std::string(2, "0123456789abcdef"[digest_tag & 15]) +
         "', x'', " + std::to_string(arrived_at) + ")");
  }
};

TEST_F(Contenders, TheSameCopyIsKeptOnce) {
  const auto copy = sealed_message("g", "m", 1, 100);
  EXPECT_EQ(add(copy), true);
  EXPECT_EQ(add(copy), false);
  EXPECT_EQ(count_rows("message_contenders"), 1);
}

TEST_F(Contenders, OnlySealedUnopenedCopiesAreTakenAndNothingIsDeletedOtherwise) {
  // Arrived at 0, this row is long expired: an accepted copy in group g would sweep it away, so
  // its survival shows that a refused copy returns before the sweep.
  put_raw("old", 0, 1);
  auto opened = sealed_message("g", "m", 1, 100);
  opened.text = "visible";
  EXPECT_EQ(add(opened), false);
  EXPECT_EQ(add(text_message("g", "m", 1, 100)), false);
  EXPECT_EQ(count_rows("message_contenders"), 1);  // the expired row is still there
}

TEST_F(Contenders, AtMostFourPerMessage) {
  // Each copy has a different envelope, so none is refused as a repeat. The fourth still enters,
  // the fifth does not, and the same fifth envelope enters under another id because the limit goes
  // by message.
  for (std::uint8_t i = 0; i < 3; ++i) ASSERT_EQ(add(sealed_message("g", "m", 1, 100, Bytes{i})), true);
  EXPECT_EQ(add(sealed_message("g", "m", 1, 100, Bytes{3})), true);
  EXPECT_EQ(add(sealed_message("g", "m", 1, 100, Bytes{4})), false);
  EXPECT_EQ(add(sealed_message("g", "other", 1, 100, Bytes{4})), true);
}

TEST_F(Contenders, AtMostTwoThousandPerGroup) {
  const auto now = store_now_seconds();
  // The 2000 rows have different ids, so the limit per message plays no part, and they arrive now,
  // so expiry cannot make room.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
       "INSERT INTO message_contenders (group_id, id, digest, wire, arrived_at) "
       "SELECT 'g', 'id' || i, randomblob(32), x'', " + std::to_string(now) + " FROM n");
  EXPECT_EQ(add(sealed_message("g", "fresh", 1, 100)), false);
  EXPECT_EQ(add(sealed_message("h", "fresh", 1, 100)), true);
}

TEST_F(Contenders, ExpireAfterThirtyDaysAtTheNextInsertionOfTheGroup) {
  constexpr std::int64_t now = 1'800'000'000;
  // The limit is strict: a row one second past the lifetime goes, and one exactly at it stays. The
  // row of group h is far older and stays too, since the sweep covers the group being inserted
  // into.
  put_raw("expired", now - kContenderLifetimeSeconds - 1, 1);
  put_raw("kept", now - kContenderLifetimeSeconds, 2);
  put_raw("other-group", 0, 3, "h");
  ASSERT_EQ(add(sealed_message("g", "m", 1, 100), now), true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM message_contenders WHERE id = 'expired'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM message_contenders WHERE id = 'kept'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM message_contenders WHERE group_id = 'h'"), 1);
  EXPECT_EQ(scalar("SELECT arrived_at FROM message_contenders WHERE id = 'm'"), now);
}

TEST_F(Contenders, ListedByArrivalThenDigestSkippingUndecodable) {
  const auto first = sealed_message("g", "m", 1, 100, Bytes{1});
  const auto second = sealed_message("g", "m", 1, 100, Bytes{2});
  const auto third = sealed_message("g", "m", 1, 100, Bytes{3});
  auto insert = [&](const ChatMessage& m, std::int64_t at, const std::string& digest_hex) {
    auto writer = store().lock_writer();
    auto statement = writer->prepare(
        "INSERT INTO message_contenders (group_id, id, digest, wire, arrived_at) VALUES ('g', 'm', ?1, ?2, ?3)");
    ASSERT_TRUE(statement);
    Bytes digest;
    for (std::size_t i = 0; i < digest_hex.size(); i += 2) {
      digest.push_back(static_cast<std::uint8_t>(std::stoi(digest_hex.substr(i, 2), nullptr, 16)));
    }
    ASSERT_TRUE(statement->bind_all(digest, encode_chat_message(m), at));
    ASSERT_TRUE(statement->execute());
  };
  // Inserted out of order on purpose. Arrival decides first, so the third comes last despite its
  // low digest 01; the two that arrived at 10 are then ordered by digest, 0a before ff.
  insert(third, 20, "01");
  insert(second, 10, "ff");
  insert(first, 10, "0a");
  // Its arrival at 5 would put it at the head of the list, but its wire does not decode, so it is
  // passed over without failing the listing. The deletion below removes it as well.
  exec("INSERT INTO message_contenders (group_id, id, digest, wire, arrived_at) VALUES ('g', 'm', x'00', x'ffff', 5)");
  auto listed = list_message_contenders(store(), "g", "m");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, (std::vector<ChatMessage>{first, second, third}));

  ASSERT_TRUE(delete_message_contenders(store(), "g", "m"));
  EXPECT_EQ(count_rows("message_contenders"), 0);
}

}  // namespace
}  // namespace corvetail::core
