// The to-delete list's bounds and stored forms: what one node's entries may take, what goes
// first when the list is over its room, when an entry ages out, and that every form written
// before still reads.
#include "app/pchat/requests/todel_list.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/store/settings.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;

constexpr std::int64_t kDay = 86'400;

class TodelListTest : public ::testing::Test, protected ServiceFixture {
 protected:
  /// `count` new entries of `node`, listed `age` seconds before the test's present, set apart
  /// when `apart` (their node refused them).
  struct Step {
    std::string node;
    int count = 0;
    bool apart = false;
    std::int64_t age = 0;
  };
  void list(const Step& step) {
    std::vector<core::NodeItem> items;
    for (int i = 0; i < step.count; ++i) items.push_back({step.node, "", std::to_string(next_id++)});
    env->now = present - step.age;
    queue_inbox_deletions(*service, items);
    if (step.apart) settle_todel_entries(*service, {}, items);
    env->now = present;
  }
  /// Per node: entries listed, of which set apart.
  std::map<std::string, std::pair<int, int>> held() {
    std::map<std::string, std::pair<int, int>> counts;
    for (const auto& entry : read_todel_entries(*service)) {
      ++counts[entry.item.u].first;
      if (entry.apart) ++counts[entry.item.u].second;
    }
    return counts;
  }

  const std::int64_t present = env->now;
  int next_id = 0;
};

TEST_F(TodelListTest, EachNodeHasItsOwnRoomTheListGivesUpWhatNodesRefusedFirstAndEntriesAgeOutAfterThirtyDays) {
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::map<std::string, std::pair<int, int>> held;
  };
  const std::vector<Case> cases = {
      {"a node's entries take no other node's room", {{"a", 2'000}, {"b", 2'000}}, {{"a", {2'000, 0}}, {"b", {2'000, 0}}}},
      {"a node over its room gives up its own entries, those set apart first",
       {{"a", 30, true}, {"a", 1'980}, {"b", 10}, {"a", 15}},
       {{"a", {2'000, 5}}, {"b", {10, 0}}}},
      {"over the list's room, what nodes refused goes first, from the node that holds most of it",
       {{"a", 100, true}, {"a", 1'900}, {"b", 50, true}, {"b", 1'950}, {"c", 120}},
       {{"a", {1'915, 15}}, {"b", {1'965, 15}}, {"c", {120, 0}}}},
      {"then the nodes holding most give up their oldest, down to the others",
       {{"a", 2'000}, {"b", 1'000}, {"c", 1'990}},
       {{"a", {1'500, 0}}, {"b", {1'000, 0}}, {"c", {1'500, 0}}}},
      {"an entry goes 30 days after it was listed, not before; one listed ahead of a clock set back stays",
       {{"c", 1, true, -3'600}, {"a", 1, false, 30 * kDay - 1}, {"b", 1, false, 30 * kDay}},
       {{"a", {1, 0}}, {"c", {1, 1}}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core::delete_config(*store, "pchat:todel"));
    for (const auto& step : c.steps) list(step);
    EXPECT_EQ(held(), c.held) << c.name;
  }
}

TEST_F(TodelListTest, WithinOneNodeTheNewestStayAndAnEmptyListIsNotStored) {
  std::vector<core::NodeItem> items;
  const auto most = static_cast<std::ptrdiff_t>(kTodelEntriesPerNode);
  for (std::ptrdiff_t i = 0; i < most + 5; ++i) items.push_back({"http://a", "", std::to_string(i)});
  queue_inbox_deletions(*service, std::vector<core::NodeItem>(items.begin(), items.begin() + most - 5));
  queue_inbox_deletions(*service, std::vector<core::NodeItem>(items.begin() + most - 10, items.end()));
  const auto listed = read_todel_list(*service);
  EXPECT_EQ(listed, std::vector<core::NodeItem>(items.begin() + 5, items.end()));
  remove_from_todel_list(*service, listed);
  EXPECT_FALSE(core::get_config(*store, "pchat:todel").value()) << "no empty list is stored";
  queue_inbox_deletions(*service, {});
  EXPECT_FALSE(core::get_config(*store, "pchat:todel").value());
}

TEST_F(TodelListTest, EveryStoredFormReadsAndAnOlderOneAgesFromWhenItWasFirstWrittenAgain) {
  const std::int64_t now = present;
  const core::NodeItem item{"http://a", "AAAA", "x"};
  const core::NodeItem older{"http://a", "", "x"};
  struct Case {
    std::string_view text;
    std::vector<TodelEntry> entries;
  };
  const std::vector<Case> cases = {
      {R"([{"u":"http://a","a":"AAAA","i":"x","t":1600000000,"r":1},{"u":"http://a","a":"AAAA","i":"y","t":5}])",
       {{item, 1'600'000'000, true}, {{"http://a", "AAAA", "y"}, 5, false}}},
      {R"([{"i":"x","u":"http://a","a":"AAAA","more":[1]}])", {{item, now, false}}},
      {R"([["http://a","x"]])", {{older, now, false}}},
      {R"([["http://a","AAAA","x"]])", {{item, now, false}}},
      {R"([{"u":"http://a","a":"AAAA","i":"x","t":"soon","r":true}])", {{item, now, false}}},
      {R"([{"u":"http://a","i":"x"}])", {}},
      {R"({"u":"http://a"})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_todel_entries(c.text, now), c.entries) << c.text;
  EXPECT_EQ(encode_todel_entries(parse_todel_entries(cases[0].text, now)), cases[0].text) << "the stored form round-trips";

  // A list of the oldest form, as an earlier version left it, is written in the current form
  // by the next change, and its entries go 30 days after that.
  ASSERT_TRUE(core::set_config(*store, "pchat:todel", R"([["http://a","x"]])"));
  queue_inbox_deletions(*service, {{"http://b", "", "y"}});
  EXPECT_EQ(core::get_config(*store, "pchat:todel").value(),
            R"([{"u":"http://a","a":"","i":"x","t":)" + std::to_string(now) + R"(},{"u":"http://b","a":"","i":"y","t":)" +
                std::to_string(now) + "}]");
  env->now = now + 30 * kDay - 1;
  EXPECT_EQ(read_todel_list(*service).size(), 2u);
  env->now = now + 30 * kDay;
  EXPECT_TRUE(read_todel_list(*service).empty());
}

}  // namespace
}  // namespace corvetail::app::pchat
