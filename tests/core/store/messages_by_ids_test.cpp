// Given messages of a group read in one statement, on a real store: the ids' placeholders come
// after the filter's own parameters, and the listings' filter keeps out what they never list.
#include "core/store/messages_by_ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/store/messages_insert.hpp"
#include "core/store/row_readers.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

// Each test starts with six rows, of which three can be listed in group g: "mine", "sealed" and
// "theirs". The others each break one rule of the filter, so a rule that stopped working would add
// its id to what read() returns.
class MessagesByIdsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const std::string long_id(129, 'x');
    // The id of 129 characters is one past the 128 the filter admits, "early" has timestamp -1
    // where 0 is the least, and "other" is in another group.
    for (const auto& m : {testing::text_message("g", "mine", 1, 10), testing::sealed_message("g", "sealed", 2, 11),
                          testing::text_message("g", "theirs", 2, 12), testing::text_message("g", long_id, 1, 13),
                          testing::text_message("g", "early", 1, -1), testing::text_message("otro", "other", 1, 14)}) {
      testing::ok(insert_message(store(), m));
    }
  }

  // The ids of the rows the statement reads, sorted.
  std::vector<std::string> read(const MessagesByIdsQuery& query) {
    auto reader = store().acquire_read_connection();
    auto statement = reader->prepare_uncached(query.sql);
    EXPECT_TRUE(statement) << statement.error().message;
    if (!statement) return {};
    EXPECT_TRUE(bind_sql_params(*statement, query.params));
    auto rows = statement->query_rows([](const Statement& row) { return read_message_row(row); });
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<std::string> ids;
    // A failed query has already been reported above; value_or then gives an empty list, where
    // reading the missing value would be undefined.
    for (const auto& message : rows.value_or(std::vector<ChatMessage>{})) ids.push_back(message.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(MessagesByIdsTest, EachSenderSelectionReadsItsOwnRowsOfTheGroup) {
  const std::vector<std::string> asked = {"mine", "sealed", "theirs", std::string(129, 'x'), "early", "other", "nadie"};
  const struct {
    const char* name;
    HistoryScope senders;
    const char* placeholders;
    std::vector<std::string> read;
  } cases[] = {
      {"all", HistoryScope::all(), "?2, ?3, ?4, ?5, ?6, ?7, ?8", {"mine", "sealed", "theirs"}},
      {"enveloped", HistoryScope::enveloped(), "?2, ?3, ?4, ?5, ?6, ?7, ?8", {"sealed"}},
      {"own or enveloped", HistoryScope::own_or_enveloped(testing::peer(1)), "?3, ?4, ?5, ?6, ?7, ?8, ?9",
       {"mine", "sealed"}},
  };
  // The filter's parameters come first: with the group alone the seven ids start at ?2, and with a
  // peer bound as ?2 they start at ?3. "theirs" drops out of the last case because peer 2 wrote it
  // and it has no envelope.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto query = build_messages_by_ids_query("g", test.senders, asked);
    EXPECT_TRUE(query.sql.starts_with("SELECT " + std::string(kMessageColumns) + " FROM messages WHERE "));
    EXPECT_TRUE(query.sql.ends_with(std::string(" AND id IN (") + test.placeholders + ")")) << query.sql;
    EXPECT_NE(query.sql.find("+timestamp >= 0"), std::string::npos) << query.sql;
    EXPECT_EQ(read(query), test.read);
  }
}

TEST_F(MessagesByIdsTest, IdsBindAsTextInTheirOrderAfterTheFilter) {
  const auto query = build_messages_by_ids_query("g", HistoryScope::own_or_enveloped(testing::peer(1)),
                                                 {"theirs", "mine", "mine"});
  // Five parameters: the group, the peer and three ids, since the repeated "mine" is bound twice.
  // IN tests membership, so the row still comes once, and "theirs" is asked for but stopped by the
  // filter.
  ASSERT_EQ(query.params.size(), 5u);
  EXPECT_EQ(std::get<std::string>(query.params[0]), "g");
  EXPECT_EQ(std::get<Bytes>(query.params[1]), testing::peer(1));
  EXPECT_EQ(std::get<std::string>(query.params[2]), "theirs");
  EXPECT_EQ(std::get<std::string>(query.params[4]), "mine");
  EXPECT_EQ(read(query), (std::vector<std::string>{"mine"})) << "a repeated id reads its row once";
}

}  // namespace
}  // namespace corvetail::core
