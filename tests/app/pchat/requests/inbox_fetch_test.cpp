// Reading one node's inbox page by page and the read positions kept per node, and deleting
// listed items on one node: what each answer of the node does to the to-delete list, and how
// little a node that refuses to delete is asked.
#include "app/pchat/requests/inbox_fetch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/pchat/requests/inbox_deletion.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/base64url.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;
using app::testing::TaskDriver;

// Stores the task's result in `out` for the test to read after the driver has run it. `out` must
// outlive the driver.
template <class T>
p2p::Task<void> keep_fetch_result(p2p::Task<T> task, std::optional<T>& out) {
  out = co_await std::move(task);
}

/// A page of `count` items with times from `first_ts` on.
std::string page(int count, std::int64_t first_ts, int id_base = 0) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // Room for 32 hex digits and the closing zero. `id_base` keeps ids of different pages apart: a
    // second page with base 100 begins at an id ending in 64, the hex form of 100.
    char id[33];
    std::snprintf(id, sizeof id, "%032x", id_base + i);
    items.push_back({{"id", id}, {"ts", first_ts + i}, {"blob", base64url_encode(Bytes{1, 2, 3})}});
  }
  return nlohmann::json{{"items", items}}.dump();
}

class InboxFetchTest : public ::testing::Test, protected ServiceFixture {
 protected:
  std::optional<InboxFetch> fetch() {
    // The outer optional tells whether the task ended, the inner one whether the fetch gave a
    // result. A failed first page thus differs from a task still waiting.
    std::optional<std::optional<InboxFetch>> out;
    TaskDriver driver(timers, p2p::boxed(keep_fetch_result(fetch_inbox_items(service, "http://a", service->current_inbox_keys()), out)));
    EXPECT_TRUE(out) << "the fetch waits on nothing here";
    return out ? *out : std::nullopt;
  }
  std::vector<std::string> afters() {
    std::vector<std::string> seen;
    // Keeps the query from "after=" on, which shows the position each page was asked from. A path
    // without it would make substr throw and fail the test.
    for (const auto& [node, request] : nodes.calls) seen.push_back(request.path.substr(request.path.find("after=")));
    return seen;
  }
  std::optional<std::string> config(const std::string& key) { return core::get_config(*store, key).value(); }
};

TEST_F(InboxFetchTest, PositionsBelongToOneEpochAndOnlyMoveForward) {
  // A stored position reads "epoch:time" and is asked for here as epoch 3. Another epoch or text
  // that does not parse whole gives 0, which means reading from the start. A sign is accepted, a
  // space on either side is not, and 9223372036854775808 is one more than a signed 64-bit number
  // holds.
  const struct {
    const char* stored;
    std::int64_t read;
  } cases[] = {{"3:500", 500}, {"3:+500", 500}, {"3:-7", -7}, {"2:500", 0}, {" 3:500", 0}, {"3:500 ", 0},
               {"3500", 0},    {"3:", 0},       {"x:5", 0},   {"3:9223372036854775808", 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(core::set_config(*store, "pchat:cursor:http://a", c.stored));
    EXPECT_EQ(read_inbox_cursor(*service, "http://a", 3), c.read) << c.stored;
  }
  ASSERT_TRUE(core::set_config(*store, "pchat:cursor:http://a", "3:500"));
  // Within epoch 3 the lower time 400 must not replace 500, or items already read would be listed
  // again. Under epoch 4 even 1 replaces it, since times are compared within one epoch only.
  save_inbox_cursor(*service, "http://a", 3, 400);
  EXPECT_EQ(config("pchat:cursor:http://a"), "3:500");
  save_inbox_cursor(*service, "http://a", 4, 1);
  EXPECT_EQ(config("pchat:cursor:http://a"), "4:1") << "a new epoch starts over";
}

TEST_F(InboxFetchTest, FullPagesAreReadOnWhileTheyMoveThePositionAndTwentyAtMost) {
  ASSERT_TRUE(core::set_config(*store, "pchat:cursor:http://a", "0:10"));
  // This page has times 11 to 110. It is full and moves the position from 10 to 110, so the next
  // request asks after 110. The second page has 3 items, fewer than the limit of 100, which ends
  // the reading as complete with 113 as the highest time.
  nodes.answer("http://a", 200, page(100, 11));
  nodes.answer("http://a", 200, page(3, 111, 100));
  auto read = fetch();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->items.size(), 103u);
  EXPECT_EQ(read->highest_ts, 113);
  EXPECT_TRUE(read->complete);
  EXPECT_EQ(afters(), (std::vector<std::string>{"after=10&limit=100", "after=110&limit=100"}));

  nodes.calls.clear();
  // One page more than the fetch may take. Page i starts at time 1'000 + 100 × i, so each one
  // moves the position and only the limit of pages can stop the reading: 20 × 100 = 2'000 items.
  for (int i = 0; i < 21; ++i) nodes.answer("http://a", 200, page(100, 1'000 + 100 * i, 100 * i));
  read = fetch();
  EXPECT_EQ(nodes.calls.size(), 20u);
  EXPECT_EQ(read->items.size(), 2'000u);
  EXPECT_FALSE(read->complete) << "stopped at a full page";
  // The twenty-first page is still queued and would otherwise answer the next fetch.
  nodes.answers.clear();

  nodes.calls.clear();
  ASSERT_TRUE(core::set_config(*store, "pchat:cursor:http://a", "0:500"));
  // Times 5 to 104 all lie below the stored 500. Reading on would send the same "after" value
  // again and could go round without end on such a node.
  nodes.answer("http://a", 200, page(100, 5));
  read = fetch();
  EXPECT_EQ(nodes.calls.size(), 1u) << "a full page below the position does not move it";
  EXPECT_FALSE(read->complete);
}

TEST_F(InboxFetchTest, AFailedFirstPageIsNoFetchAndALaterOneKeepsWhatWasRead) {
  nodes.answer("http://a", 500);
  EXPECT_FALSE(fetch());
  // Times 1 to 100 in a full page make the fetch ask for a second one. The 429 there ends the
  // reading but not the result: the 100 items stay, marked as incomplete.
  nodes.answer("http://a", 200, page(100, 1));
  nodes.answer("http://a", 429);
  const auto read = fetch();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->items.size(), 100u);
  EXPECT_FALSE(read->complete);
  nodes.answer("http://a", 200, "not json");
  EXPECT_TRUE(fetch()->complete) << "an answer that is no JSON is an empty last page";
}

TEST_F(InboxFetchTest, MalformedEntriesAreSkippedAndTheRestSortedByTime) {
  const auto blob = base64url_encode(Bytes{1, 2, 3});
  const std::string id = std::string(32, 'a');
  // The first and last entries are good, and each one between breaks one rule: letter case, id
  // length, a character that is not hex, a negative time, a fraction, padding, a blob that is no
  // text, a missing time. Most reuse the good id, so one kept by mistake would show up as an extra
  // pair below.
  nlohmann::json items = {
      {{"id", id}, {"ts", 9}, {"blob", blob}},
      {{"id", std::string(32, 'B')}, {"ts", 4}, {"blob", blob}},  // nodes give ids in lower case only
      {{"id", std::string(31, 'a')}, {"ts", 5}, {"blob", blob}},
      {{"id", std::string(32, 'g')}, {"ts", 5}, {"blob", blob}},
      {{"id", id}, {"ts", -1}, {"blob", blob}},
      {{"id", id}, {"ts", 1.5}, {"blob", blob}},
      {{"id", id}, {"ts", 5}, {"blob", blob + "="}},
      {{"id", id}, {"ts", 5}, {"blob", 7}},
      {{"id", id}, {"blob", blob}},
      {{"id", std::string(32, 'c')}, {"ts", 4}, {"blob", base64url_encode(Bytes{9})}},
  };
  nodes.answer("http://a", 200, nlohmann::json{{"items", items}}.dump());
  const auto read = fetch();
  ASSERT_TRUE(read);
  std::vector<std::pair<std::string, std::int64_t>> kept;
  for (const auto& item : read->items) kept.emplace_back(item.id, item.ts);
  // The good entries were given with times 9 and 4, so the order here comes from the sorting and
  // not from the node.
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::int64_t>>{{std::string(32, 'c'), 4}, {id, 9}}));
  EXPECT_EQ(read->items[0].blob, (Bytes{9}));
  EXPECT_EQ(read->items[1].blob, (Bytes{1, 2, 3}));
  EXPECT_EQ(read->highest_ts, 9);
}

TEST_F(InboxFetchTest, AListedItemLeavesTheListWhenItsNodeNoLongerHoldsItOrItIsOfNoInboxOfMine) {
  const auto current = service->current_inbox_keys()->inbox.address;
  const std::vector<core::NodeItem> items{
      {"http://a", "", "old-form"},
      {"http://a", current, "refused"},
      {"http://a", current, "gone"},
      {"http://a", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "foreign"},
      {"http://a", current, "deleted"},
  };
  queue_inbox_deletions(*service, items);
  // Four answers for five items: the foreign address sends no request, so the 204 reaches the last
  // item. The count of 4 is made up of the 200, the 404, the foreign entry and the 204; the 403
  // alone keeps its item.
  nodes.answer("http://a", 200);
  nodes.answer("http://a", 403, R"({"error":"forbidden"})");
  nodes.answer("http://a", 404, R"({"error":"not_found"})");
  nodes.answer("http://a", 204);
  std::optional<std::uint64_t> removed;
  TaskDriver driver(timers, p2p::boxed(keep_fetch_result(delete_node_items(service, "http://a", items), removed)));
  EXPECT_EQ(removed, 4u);
  EXPECT_EQ(read_todel_list(*service), (std::vector<core::NodeItem>{items[1]})) << "a refusal keeps its entry";
  std::vector<std::string> paths;
  for (const auto& [node, request] : nodes.calls) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/inbox/" + current + "/items/old-form", "/inbox/" + current + "/items/refused",
                                             "/inbox/" + current + "/items/gone", "/inbox/" + current + "/items/deleted"}))
      << "the older form goes to the current inbox; a foreign address asks no node";
  EXPECT_EQ(nodes.calls[0].second.method, NodeMethod::Delete);
}

TEST_F(InboxFetchTest, ANodeRefusingAWholeBatchIsAskedNoMoreItsEntriesWaitApartAndFollowOneTriedFirst) {
  const auto current = service->current_inbox_keys()->inbox.address;
  std::vector<core::NodeItem> items;
  for (int i = 0; i < 20; ++i) items.push_back({"http://a", current, "i" + std::to_string(i)});
  queue_inbox_deletions(*service, items);
  // Runs one deletion round over the same 20 items and gives the number removed and the number of
  // requests. Answers are not cleared between rounds, so a round has to use up exactly what was
  // queued for it.
  auto round = [&] {
    nodes.calls.clear();
    std::optional<std::uint64_t> removed;
    TaskDriver driver(timers, p2p::boxed(keep_fetch_result(delete_node_items(service, "http://a", items), removed)));
    EXPECT_TRUE(removed) << "the round did not end";
    return std::make_pair(removed.value_or(0), nodes.calls.size());
  };
  auto apart = [&] {
    std::size_t count = 0;
    for (const auto& entry : read_todel_entries(*service)) count += entry.apart;
    return count;
  };

  // A node that asks for time refuses nothing: every entry is asked, none is set apart.
  for (int i = 0; i < 20; ++i) nodes.answer("http://a", 429, R"({"error":"rate_limited"})");
  EXPECT_EQ(round(), std::make_pair(std::uint64_t{0}, std::size_t{20}));
  EXPECT_EQ(apart(), 0u);

  // A batch of refusals ends the round: everything of it still listed waits apart, the eight
  // answered 429 and the four never asked too.
  for (int i = 0; i < 8; ++i) nodes.answer("http://a", 429, R"({"error":"rate_limited"})");
  // Had the 429 answers counted as refusals, the round would have stopped after 8 requests. It
  // goes on to 16, when the eighth 503 ends it, and 8 + 8 + 4 = 20 entries are set apart.
  for (int i = 0; i < 8; ++i) nodes.answer("http://a", 503);
  EXPECT_EQ(round(), std::make_pair(std::uint64_t{0}, std::size_t{16}));
  EXPECT_EQ(apart(), 20u);
  EXPECT_EQ(read_todel_list(*service), items) << "nothing leaves the list";

  // A single answer is enough: the first entry is tried alone, and its refusal spares the node the
  // other 19 requests.
  nodes.answer("http://a", 503);
  EXPECT_EQ(round(), std::make_pair(std::uint64_t{0}, std::size_t{1})) << "set apart: only the first is asked";

  // The first entry is again tried by itself, and its success lets the other 19 follow in the same
  // round, without waiting for another.
  for (int i = 0; i < 20; ++i) nodes.answer("http://a", 200);
  EXPECT_EQ(round(), std::make_pair(std::uint64_t{20}, std::size_t{20})) << "it deletes again: all follow";
  // Looks up the whole key prefix, so neither a listed entry nor one set apart may leave a setting
  // behind.
  EXPECT_TRUE(core::list_config_prefix(*store, "pchat:todel")->empty());
}

}  // namespace
}  // namespace corvetail::app::pchat
