// Clearing a retired epoch's inbox: the clean-up map in its stored form with its limits, the
// listing, deleting and placeholder on one node against scripted answers, and which nodes of
// an epoch count as done.
#include "app/pchat/runtime/inbox_sweep.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/pchat/runtime/inbox_sweep_map.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

// Covers three layers: the stored map of epochs still to clean, the sweep of one node, and the
// sweep of a whole epoch. The map functions work on the one setting kMapKey in a real store, so
// tests compare its raw text or the loaded value. Sweeps run on hand-driven timers against answers
// queued per node, which are used up in the order the requests go out, so a script has to follow
// the sweep's own order of requests. The calls recorded by the nodes then show what was really
// sent.
constexpr std::string_view kMapKey = "pchat:cleanup_epochs";
constexpr std::string_view kInboxAnswer = R"({"inbox":true,"status":"ok"})";

// Turns a task with a result into one without, as the driver takes it. `out` stays empty until the
// task ends and is held by reference, so it must outlive the driver.
template <class T>
p2p::Task<void> keep_sweep_result(p2p::Task<T> task, std::optional<T>& out) {
  out = co_await std::move(task);
}

// Builds 32 hex digits, all zero but the last four, which hold the low 16 bits of `n`: 500 ends in
// 01f4. Ids are distinct only up to 65535.
std::string sweep_test_item_id(std::size_t n) {
  std::string id = hex_encode(Bytes(16, 0));
  const auto digits = hex_encode(Bytes{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  return id.replace(id.size() - digits.size(), digits.size(), digits);
}

/// A page of `count` valid entries with the times `first_ts`, `first_ts + step`, …
std::string sweep_test_page(std::size_t count, std::size_t first_id, std::int64_t first_ts, std::int64_t step) {
  // A `step` of 0 gives every entry the same time, which makes a page that cannot move the listing
  // forward.
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back({{"id", sweep_test_item_id(first_id + i)}, {"ts", first_ts + static_cast<std::int64_t>(i) * step}, {"blob", "AA"}});
  }
  return nlohmann::json{{"items", items}}.dump();
}

class InboxSweepTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  // Epoch 4 was retired for the current epoch 5.
  InboxSweepTest() { EXPECT_TRUE(core::set_config(*store, "pchat:epoch", "5")); }
  // A sweep has 120 driven seconds to end, waits for silent nodes included. One that does not
  // fails the test and yields T{}, so T must be default constructible.
  template <class T>
  T run(p2p::Task<T> task) {
    std::optional<T> out;
    TaskDriver driver(timers, p2p::boxed(keep_sweep_result(std::move(task), out)));
    driver.advance(120s, 500ms);
    EXPECT_TRUE(out) << "the sweep did not end";
    return out.value_or(T{});
  }
  std::optional<std::string> map_text() { return core::get_config(*store, kMapKey).value(); }
  void store_map(std::string_view text) { ASSERT_TRUE(core::set_config(*store, kMapKey, text)); }
  // Keeps the order of sending but drops which node each request went to.
  std::vector<NodeRequest> requests(NodeMethod method) const {
    std::vector<NodeRequest> found;
    for (const auto& [node, request] : nodes.calls) {
      if (request.method == method) found.push_back(request);
    }
    return found;
  }
  // Initialised after the fixture base, which supplies `service`, but before the constructor body
  // writes the epoch setting.
  std::shared_ptr<const InboxKeys> old_keys = service->inbox_keys_of_epoch(4);
  p2p::testing::LogCapture log;
};

TEST_F(InboxSweepTest, TheMapKeepsItsStoredFormAndReadsAnythingElseAsEmpty) {
  // Epochs 2 and 10 tell numeric order from text order, where "10" would come first.
  const CleanupEpochs epochs{{10, {3, {"http://b", "http://a"}}}, {2, {0, {"http://x"}}}};
  save_cleanup_epochs(*service, epochs);
  EXPECT_EQ(map_text(), R"({"2":{"a":0,"n":["http://x"]},"10":{"a":3,"n":["http://b","http://a"]}})")
      << "epochs in numeric order, nodes in their own";
  EXPECT_EQ(load_cleanup_epochs(*service), epochs);
  save_cleanup_epochs(*service, {});
  EXPECT_FALSE(map_text()) << "an empty map is no setting";

  // One bad entry empties the whole map: in the last text epoch 1 is well formed, yet it is lost
  // along with epoch 2. 4294967296 is one more than 32 bits can hold.
  for (const char* unreadable : {"no json", "[]", R"({"x":{"a":0,"n":[]}})", R"({"1":{"n":[]}})",
                                 R"({"1":{"a":-1,"n":[]}})", R"({"1":{"a":4294967296,"n":[]}})",
                                 R"({"1":{"a":0,"n":[1]}})", R"({"1":{"a":0,"n":[]},"2":5})"}) {
    store_map(unreadable);
    EXPECT_TRUE(load_cleanup_epochs(*service).empty()) << unreadable;
  }
}

TEST_F(InboxSweepTest, NotingAnEpochKeepsTheEightHighestAndResetsARepeatedOne) {
  CleanupEpochs one_to_eight;
  for (std::uint32_t epoch = 1; epoch <= 8; ++epoch) one_to_eight[epoch] = {5, {"http://old"}};
  struct Case {
    std::uint32_t noted;
    std::uint32_t lowest_left;
    std::uint32_t highest_left;
  };
  // Starting from epochs 1 to 8, noting 9 pushes out 1, while noting 0 makes 0 itself the lowest
  // of nine, so it is the one dropped. Noting 5 adds nothing: its attempts go from 5 back to 0 and
  // its nodes are replaced.
  for (const auto& [noted, lowest, highest] : {Case{9, 2, 9}, Case{0, 1, 8}, Case{5, 1, 8}}) {
    save_cleanup_epochs(*service, one_to_eight);
    note_cleanup_epoch(*service, noted, {"http://new"});
    const auto epochs = load_cleanup_epochs(*service);
    ASSERT_EQ(epochs.size(), 8u) << noted;
    EXPECT_EQ(epochs.begin()->first, lowest) << noted;
    EXPECT_EQ(epochs.rbegin()->first, highest) << noted;
    // Epoch 0 did not stay, so it has no entry to compare.
    if (epochs.contains(noted)) {
      EXPECT_EQ(epochs.at(noted), (EpochCleanup{0, {"http://new"}})) << noted;
    }
  }
}

TEST_F(InboxSweepTest, ASweepFinishesNodesUntilNoneIsLeftOrTheTwentyFourthAttempt) {
  EXPECT_TRUE(note_epoch_sweep(*service, 7, {"http://a"})) << "no entry: nothing left";
  EXPECT_FALSE(map_text()) << "and nothing written";

  // Epoch 9 is there to show that a sweep of 7 leaves other epochs alone, even one naming the same
  // node.
  save_cleanup_epochs(*service, {{7, {0, {"http://a", "http://b", "http://c"}}}, {9, {0, {"http://a"}}}});
  // A finished node that is not in the entry is ignored; b leaves, the others keep their order,
  // and the attempt is counted.
  EXPECT_FALSE(note_epoch_sweep(*service, 7, {"http://b", "http://other"}));
  EXPECT_EQ(load_cleanup_epochs(*service).at(7), (EpochCleanup{1, {"http://a", "http://c"}}));
  EXPECT_TRUE(note_epoch_sweep(*service, 7, {"http://c", "http://a"}));
  EXPECT_EQ(map_text(), R"({"9":{"a":0,"n":["http://a"]}})");

  // From 22, the next attempt is the 23rd and the entry stays. The one after is the 24th: the
  // entry is dropped with its node still uncleared, so the answer is false and one log line tells
  // of it.
  save_cleanup_epochs(*service, {{7, {22, {"http://silent"}}}});
  EXPECT_FALSE(note_epoch_sweep(*service, 7, {}));
  EXPECT_EQ(load_cleanup_epochs(*service).at(7).attempts, 23u);
  EXPECT_TRUE(log.lines_with("caduca sola").empty());
  EXPECT_FALSE(note_epoch_sweep(*service, 7, {})) << "given up, not finished";
  EXPECT_EQ(log.lines_with("[PCHAT] se deja la limpieza de la bandeja de la época 7: caduca sola").size(), 1u);
  EXPECT_FALSE(map_text()) << "the last epoch gone, the setting goes";
}

TEST_F(InboxSweepTest, OneNodeIsListedDeletedAndGivenThePlaceholderWhateverTheListingSaid) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::uint16_t, std::string>> pages;
    std::size_t deletions;
    std::uint16_t placeholder_status;
    SweepOutcome expected;
    std::vector<std::uint64_t> afters;
    /// Answers the last listed item's deletion (0: deleted like the others).
    std::uint16_t last_deletion = 0;
  };
  // 96 valid entries and four that count toward the page size without being collected.
  nlohmann::json mixed = nlohmann::json::parse(sweep_test_page(96, 0, 10, 1));
  // The four additions bring the page to 100 entries, so it counts as full and a second listing
  // follows. They have an uppercase digit, an id one digit short, a negative time and a fractional
  // time. The second listing starts at 105, the latest time of the valid entries (10 + 95).
  mixed["items"].push_back({{"id", sweep_test_item_id(500).substr(1) + "A"}, {"ts", 5}});
  mixed["items"].push_back({{"id", sweep_test_item_id(501).substr(1)}, {"ts", 5}});
  mixed["items"].push_back({{"id", sweep_test_item_id(502)}, {"ts", -1}});
  mixed["items"].push_back({{"id", sweep_test_item_id(503)}, {"ts", 1.5}});
  std::vector<std::pair<std::uint16_t, std::string>> ten_pages;
  // Page 0 holds times 1 to 100, page 1 holds 101 to 200 and so on, so each listing starts from
  // the last time of the page before.
  for (std::size_t page = 0; page < 10; ++page) ten_pages.push_back({200, sweep_test_page(100, page * 100, 1 + page * 100, 1)});
  // An expected outcome gives the items deleted, whether the inbox was cleared whole, and whether
  // the placeholder was accepted. A page whose times are all 0 ends the listing, since `after`
  // would stay at 0. After ten full pages no eleventh is asked for, so the inbox does not count as
  // cleared although 1000 items went.
  const std::vector<Case> cases = {
      {"an empty inbox", {{200, R"({"items":[]})"}}, 0, 200, {0, true, true}, {0}},
      {"a 2xx without a body", {{204, ""}}, 0, 200, {0, true, true}, {0}},
      {"the first page refused", {{404, ""}}, 0, 200, {0, false, true}, {0}},
      {"the placeholder refused", {{200, sweep_test_page(3, 0, 10, 1)}}, 3, 409, {3, true, false}, {0}},
      {"a deletion refused", {{200, sweep_test_page(3, 0, 10, 1)}}, 2, 200, {2, false, true}, {0}, 403},
      {"a full page, then an empty one", {{200, mixed.dump()}, {200, R"({"items":[]})"}}, 96, 200, {96, true, true}, {0, 105}},
      {"a full page that does not move", {{200, sweep_test_page(100, 0, 0, 0)}}, 100, 200, {100, false, true}, {0}},
      {"a later page failing", {{200, sweep_test_page(100, 0, 1, 1)}, {500, ""}}, 100, 200, {100, false, true}, {0, 100}},
      {"ten full pages", ten_pages, 1000, 200, {1000, false, true}, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900}},
  };
  for (const auto& c : cases) {
    // Both lists are emptied, or answers left over from one case would be taken by the next.
    nodes.calls.clear();
    nodes.answers.clear();
    offer_inboxes({"http://a"});
    // The queue sets the order the sweep must keep: all listings first, then the deletions, then
    // the placeholder.
    for (const auto& [status, body] : c.pages) nodes.answer("http://a", status, body);
    for (std::size_t i = 0; i < c.deletions; ++i) nodes.answer("http://a", 200);
    if (c.last_deletion != 0) nodes.answer("http://a", c.last_deletion);
    nodes.answer("http://a", c.placeholder_status);
    EXPECT_EQ(run(sweep_old_inbox_on_node("http://a", service, old_keys)), c.expected) << c.what;

    std::vector<std::uint64_t> afters;
    for (const auto& get : requests(NodeMethod::Get)) {
      const auto at = get.path.find("after=");
      afters.push_back(std::stoull(get.path.substr(at + 6)));
      EXPECT_TRUE(get.path.starts_with("/inbox/" + old_keys->inbox.address + "/items?")) << c.what;
    }
    EXPECT_EQ(afters, c.afters) << c.what;
    // A refused deletion was still sent, so it counts here though not in the outcome.
    EXPECT_EQ(requests(NodeMethod::Delete).size(), c.deletions + (c.last_deletion != 0)) << c.what;
    const auto puts = requests(NodeMethod::Put);
    // Exactly one placeholder goes out in each case, even when the listing or a deletion failed.
    ASSERT_EQ(puts.size(), 1u) << c.what;
    EXPECT_EQ(puts[0].path, "/inbox/" + old_keys->inbox.address + "/delivery") << c.what;
    EXPECT_EQ(puts[0].body, Bytes{0x00}) << c.what;
  }
}

TEST_F(InboxSweepTest, OnlyNodesThatOfferAnInboxAreSweptAndOnlyCompleteClearedOnesAreDone) {
  EXPECT_EQ(run(sweep_retired_epoch(service, 4, {"http://gone"})), EpochSweep{});
  EXPECT_TRUE(requests(NodeMethod::Put).empty()) << "nothing sent to a node that is not there";

  offer_inboxes({"http://a", "http://b", "http://c"});
  // Node a uses four answers: a listing of two items, their two deletions and the placeholder.
  nodes.answer("http://a", 200, sweep_test_page(2, 0, 10, 1));
  nodes.answer("http://a", 200);
  nodes.answer("http://a", 200);
  nodes.answer("http://a", 200);
  nodes.answer("http://b", 200, R"({"items":[]})");
  nodes.answer("http://b", 500);  // complete, but the placeholder refused
  // c does not answer the listing
  EXPECT_EQ(run(sweep_retired_epoch(service, 4, {"http://c", "http://b", "http://a", "http://gone"})),
            (EpochSweep{{"http://a"}, 2, 2}));
}

}  // namespace
}  // namespace corvetail::app::pchat
