// The to-delete list's bounds and stored forms: what one node's entries may take, what goes
// first when the list is over its room, when an entry ages out, that every form written before
// still reads, and that draining the list writes only what leaves it.
#include "app/pchat/requests/todel_list.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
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

  /// Every setting of the list, the older single one included.
  std::vector<core::ConfigPair> stored() { return core::list_config_prefix(*store, "pchat:todel").value(); }
  /// What the store's writer has written to its log since the last call, in bytes.
  std::uint64_t written_since() {
    auto writer = store->lock_writer();
    int pages = 0, highest = 0;
    sqlite3_db_status(writer->raw(), SQLITE_DBSTATUS_CACHE_WRITE, &pages, &highest, 1);
    return static_cast<std::uint64_t>(pages) * kPageBytes;
  }
  static constexpr std::uint64_t kPageBytes = 4096;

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
    remove_from_todel_list(*service, read_todel_list(*service));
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
  EXPECT_TRUE(stored().empty()) << "no empty list is stored";
  queue_inbox_deletions(*service, {});
  EXPECT_TRUE(stored().empty());
}

TEST_F(TodelListTest, EveryStoredFormReadsAndAnOlderOneAgesFromWhenItWasMoved) {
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

  // A list an earlier version kept in one setting moves, at the first access, into one setting
  // per entry, its entries keeping their times and being set apart, and its older ones aging
  // from then on.
  ASSERT_TRUE(core::set_config(*store, "pchat:todel", R"([["http://a","x"]])"));
  queue_inbox_deletions(*service, {{"http://b", "", "y"}});
  EXPECT_EQ(core::get_config(*store, "pchat:todel").value(), std::nullopt) << "the old setting goes";
  EXPECT_EQ(read_todel_entries(*service),
            (std::vector<TodelEntry>{{older, now, false}, {{"http://b", "", "y"}, now, false}}));
  std::vector<std::string> values;
  for (const auto& [key, value] : stored()) {
    EXPECT_EQ(key.size(), std::string_view("pchat:todel:").size() + 32) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 12), std::string::npos) << key;
    values.push_back(value);
  }
  std::sort(values.begin(), values.end());
  const std::string listed = std::to_string(now);
  EXPECT_EQ(values, (std::vector<std::string>{R"({"u":"http://a","a":"","i":"x","t":)" + listed + R"(,"n":0})",
                                              R"({"u":"http://b","a":"","i":"y","t":)" + listed + R"(,"n":1})"}));
  env->now = now + 30 * kDay - 1;
  EXPECT_EQ(read_todel_list(*service).size(), 2u);
  env->now = now + 30 * kDay;
  EXPECT_TRUE(read_todel_list(*service).empty());

  env->now = now;
  remove_from_todel_list(*service, {older, {"http://b", "", "y"}});
  const std::string recent = std::to_string(now - 100);
  ASSERT_TRUE(core::set_config(*store, "pchat:todel",
                               R"([{"u":"http://a","a":"AAAA","i":"x","t":)" + recent +
                                   R"(,"r":1},{"u":"http://a","a":"AAAA","i":"y","t":)" + recent + "}]"));
  EXPECT_EQ(read_todel_entries(*service),
            (std::vector<TodelEntry>{{item, now - 100, true}, {{"http://a", "AAAA", "y"}, now - 100, false}}))
      << "a list of the last single-setting form keeps its times and what was set apart";
  EXPECT_EQ(core::get_config(*store, "pchat:todel").value(), std::nullopt);
}

TEST_F(TodelListTest, DrainingTheListWritesOnlyWhatLeavesIt) {
  // Two nodes' full room, deleted on the nodes and taken off the list eight at a time, as the
  // deletion on the nodes does; then a node refusing all of its entries.
  const std::string address(32, 'A');
  std::vector<core::NodeItem> items;
  for (const char* node : {"http://192.168.1.5:8710", "p2p://12D3KooWInboxNodeTwo"}) {
    for (int n = 0; n < static_cast<int>(kTodelEntriesPerNode); ++n) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", n);
      items.push_back({node, address, id});
    }
  }
  queue_inbox_deletions(*service, items);
  const auto listing = written_since();
  std::uint64_t refusing = 0;
  for (std::size_t start = 0; start < items.size(); start += 8) {
    const std::vector<core::NodeItem> batch(items.begin() + static_cast<std::ptrdiff_t>(start),
                                            items.begin() + static_cast<std::ptrdiff_t>(start + 8));
    if (start == 8) {
      written_since();
      settle_todel_entries(*service, {}, std::vector<core::NodeItem>(items.begin() + 8, items.begin() + 16));
      refusing = written_since();
    }
    remove_from_todel_list(*service, batch);
  }
  const auto draining = written_since();
  std::printf("listing 4,000 entries wrote %ju bytes; taking them off eight at a time %ju bytes (%ju an entry); "
              "setting eight apart %ju bytes\n",
              static_cast<std::uintmax_t>(listing), static_cast<std::uintmax_t>(draining),
              static_cast<std::uintmax_t>(draining / items.size()), static_cast<std::uintmax_t>(refusing));
  EXPECT_TRUE(stored().empty());
  // Each entry leaving writes the few pages it lay on, whatever the length of the list.
  EXPECT_LE(draining, items.size() * 2 * kPageBytes);
  EXPECT_LE(refusing, 8 * 2 * kPageBytes);
}

}  // namespace
}  // namespace corvetail::app::pchat
