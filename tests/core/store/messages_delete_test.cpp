/*
 * Deletes messages in three ways and checks that the rows, the group's statistics and the rival
 * copies stay in step. delete_message_row works on a writer the caller has locked and tells
 * whether a row went; delete_message also takes the contenders, all in one step;
 * delete_sealed_message_if_unchanged removes a row only while it is unopened and holds the
 * envelope given.
 */
#include "core/store/messages_delete.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::sealed_message;
using testing::StoreTest;
using testing::text_message;

// Starts from one stored message of 30 bytes, so the statistics of group g read one message and a
// total of 30.
class DeleteMessages : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto m = text_message("g", "m", 1, 100);
    m.media_size = 30;
    ASSERT_TRUE(insert_message_atomic(store(), m, InsertOrigin::OtherPeer));
  }
  std::int64_t stat(const char* column) {
    return scalar(std::string("SELECT ") + column + " FROM group_stats WHERE group_id = 'g'");
  }
  Result<bool> delete_row(std::string_view id) {
    auto writer = store().lock_writer();
    return delete_message_row(*writer, "g", id);
  }
};

TEST_F(DeleteMessages, MissingRowLeavesStatisticsAlone) {
  EXPECT_EQ(delete_row("missing"), false);
  EXPECT_EQ(stat("message_count"), 1);
  EXPECT_EQ(stat("total_size"), 30);
}

TEST_F(DeleteMessages, StatisticsNeverGoBelowZero) {
  // Statistics that are already too low: taking away one message and 30 bytes would give -1 and
  // -20, and both stop at 0.
  exec("UPDATE group_stats SET message_count = 0, total_size = 10 WHERE group_id = 'g'");
  EXPECT_EQ(delete_row("m"), true);
  EXPECT_EQ(stat("message_count"), 0);
  EXPECT_EQ(stat("total_size"), 0);
}

TEST_F(DeleteMessages, DeleteMessageTakesItsContendersAlong) {
  exec("INSERT INTO message_contenders (group_id, id, digest, wire) VALUES ('g', 'm', x'01', x''), "
       "('g', 'other', x'02', x'')");
  ASSERT_TRUE(delete_message(store(), "g", "m"));
  EXPECT_EQ(count_rows("messages"), 0);
  EXPECT_EQ(stat("message_count"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM message_contenders WHERE id = 'other'"), 1);
  // Deleting what was never stored succeeds, so a caller may repeat a deletion.
  EXPECT_TRUE(delete_message(store(), "g", "never-stored"));
}

TEST_F(DeleteMessages, DeleteMessageIsAllOrNothing) {
  // The trigger makes the deletion of the contenders fail, which must also bring back the message
  // row and its count.
  exec("CREATE TRIGGER keep_contenders BEFORE DELETE ON message_contenders BEGIN SELECT RAISE(ABORT, 'no'); END");
  exec("INSERT INTO message_contenders (group_id, id, digest, wire) VALUES ('g', 'm', x'01', x'')");
  EXPECT_FALSE(delete_message(store(), "g", "m"));
  EXPECT_EQ(count_rows("messages"), 1);
  EXPECT_EQ(stat("message_count"), 1);
}

struct SealedDeleteCase {
  const char* name;
  ChatMessage stored;
  Bytes given_enc_body;
  bool expected;
};

// googletest finds this function by its name and prints the case with it, in place of the raw
// bytes of the struct.
void PrintTo(const SealedDeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteSealedIfUnchanged : public StoreTest, public ::testing::WithParamInterface<SealedDeleteCase> {};

TEST_P(DeleteSealedIfUnchanged, DeletesOnlyTheStillSealedEnvelope) {
  const auto& c = GetParam();
  ASSERT_TRUE(insert_message_atomic(store(), c.stored, InsertOrigin::OtherPeer));
  EXPECT_EQ(delete_sealed_message_if_unchanged(store(), "g", "m", c.given_enc_body), c.expected);
  EXPECT_EQ(count_rows("messages"), c.expected ? 0 : 1);
  EXPECT_EQ(scalar("SELECT message_count FROM group_stats WHERE group_id = 'g'"), c.expected ? 0 : 1);
}

// The stored envelope is 9, 9, 9 in the cases built for id "m". An empty envelope matches nothing,
// so a caller without one cannot delete a sealed row by accident.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteSealedIfUnchanged,
    ::testing::Values(SealedDeleteCase{"unchanged", sealed_message("g", "m", 1, 100), {9, 9, 9}, true},
                      SealedDeleteCase{"other_envelope", sealed_message("g", "m", 1, 100), {1}, false},
                      SealedDeleteCase{"empty_envelope", sealed_message("g", "m", 1, 100), {}, false},
                      SealedDeleteCase{"missing_row", sealed_message("g", "other", 1, 100), {9, 9, 9}, false},
                      SealedDeleteCase{"opened_since", [] {
                                         auto m = sealed_message("g", "m", 1, 100);
                                         // The envelope still matches, but one filled plaintext
                                         // column is enough for the row to count as opened, and it
                                         // stays.
                                         m.thumb_key = "k";
                                         return m;
                                       }(),
                                       {9, 9, 9}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvetail::core
