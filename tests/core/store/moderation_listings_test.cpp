// The group's likes and reports listed whole and since a time, and one message's reports.
#include "core/store/moderation_listings.hpp"

#include <algorithm>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

class ModerationListingsTest : public testing::StoreTest {
 protected:
  // The base SetUp runs first, so these rows are added on top of whatever it prepares.
  void SetUp() override {
    testing::StoreTest::SetUp();
    // l3 belongs to group h and has the latest time, so it would turn up in the listings of g if
    // the group filter were lost. The signature of l2 is text on purpose, to test the reader.
    exec("INSERT INTO likes (id, message_id, group_id, voter_peer_id, voter_score, timestamp, signature) VALUES "
         "('l1', 'm1', 'g', 'ana', 0.5, 10, x'0102'), ('l2', 'm2', 'g', 'bea', 0.25, 20, 'no blob'), "
         "('l3', 'm1', 'h', 'ana', 0.5, 30, x'')");
    exec("INSERT INTO reports (id, message_id, group_id, reporter_peer_id, reporter_score, reason, timestamp) VALUES "
         "('r1', 'm1', 'g', 'ana', 0.5, 'spam', 10), ('r2', 'm1', 'g', 'bea', 0.75, 'odio', 20), "
         "('r3', 'm2', 'g', 'carla', 0.1, 'spam', 30)");
  }
};

// Reduces a listing to sorted ids, so the comparisons check which rows come back and say nothing
// about their order. A failed listing is reported and yields an empty vector.
template <class Row>
std::vector<std::string> ids(const Result<std::vector<Row>>& rows) {
  // The streamed part is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(rows) << rows.error().message;
  std::vector<std::string> found;
  if (rows) {
    for (const auto& row : *rows) found.push_back(row.id);
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(ModerationListingsTest, WholeSinceAndPerMessage) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(list_likes(store(), "g")), (Ids{"l1", "l2"}));
  // With since = 10, l1 at 10 is excluded and l2 at 20 is kept. Reports follow the same strict
  // comparison: since = 20 leaves r3 at 30.
  EXPECT_EQ(ids(list_likes_since(store(), "g", 10)), (Ids{"l2"})) << "a like at the time itself is left out";
  EXPECT_EQ(ids(list_reports(store(), "g")), (Ids{"r1", "r2", "r3"}));
  EXPECT_EQ(ids(list_reports_since(store(), "g", 20)), (Ids{"r3"}));
  EXPECT_EQ(ids(list_message_reports(store(), "g", "m1")), (Ids{"r1", "r2"}));
  // An unknown group is an empty list and not an error.
  EXPECT_TRUE(list_likes(store(), "nadie")->empty());

  const auto likes = list_likes(store(), "g");
  ASSERT_TRUE(likes);
  for (const auto& like : *likes) {
    // l1 was stored as x'0102' and must come back as {1, 2}. The text in l2 must not leak through
    // as bytes.
    const Bytes expected = like.id == "l1" ? Bytes{1, 2} : Bytes{};
    EXPECT_EQ(like.signature, expected) << "a signature that is no blob reads as empty";
  }
  const auto reports = list_message_reports(store(), "g", "m1");
  ASSERT_TRUE(reports);
  // Looked up by id because the listing's order is not something this test settles.
  const auto bea = std::find_if(reports->begin(), reports->end(), [](const auto& r) { return r.id == "r2"; });
  ASSERT_NE(bea, reports->end());
  EXPECT_EQ(*bea, (MessageReport{"r2", "bea", 0.75, "odio", 20}));
}

}  // namespace
}  // namespace corvetail::core
