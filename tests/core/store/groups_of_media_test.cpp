/*
 * Stores messages that share one media cid across groups, then checks that the lookup names each
 * group once, ordered by its earliest message with that cid and cut at the limit.
 */
#include "core/store/groups_of_media.hpp"

#include "core/store/messages_insert.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

class GroupsOfMediaTest : public testing::StoreTest {
 protected:
  void add(const std::string& group, const std::string& id, std::int64_t timestamp, const std::string& cid) {
    ChatMessage message = testing::text_message(group, id, 1, timestamp);
    message.media_cid = cid;
    ASSERT_TRUE(insert_message(store(), message));
  }
};

TEST_F(GroupsOfMediaTest, OldestFirstMessageFirstAtMostTheLimit) {
  const std::string cid(64, 'a');
  // Ten groups; group gN's first message with the cid is at 100 - N, so g9 is the oldest.
  for (int n = 0; n < 10; ++n) {
    add("g" + std::to_string(n), "first" + std::to_string(n), 100 - n, cid);
    add("g" + std::to_string(n), "later" + std::to_string(n), 200, cid);
  }
  add("other", "x", 1, std::string(64, 'b'));
  // The oldest message with the cid, so it would come first if an empty group id counted. The
  // limit of 8 then drops g1 and g0, whose first messages are the most recent.
  add("", "groupless", 1, cid);
  auto groups = groups_of_media(store(), cid, 8);
  ASSERT_TRUE(groups) << groups.error().message;
  EXPECT_EQ(*groups, (std::vector<std::string>{"g9", "g8", "g7", "g6", "g5", "g4", "g3", "g2"}));
  EXPECT_TRUE(testing::ok(groups_of_media(store(), "", 8)).empty());
}

}  // namespace
}  // namespace corvetail::core
