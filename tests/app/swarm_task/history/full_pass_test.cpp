// The full-pass steps over a real store, with a hand-driven clock for the ledger's expiries
// and the page requests they start recorded instead of sent.
#include <gtest/gtest.h>

#include "app/swarm_task/history/full_pass_steps.hpp"
#include "app/swarm_task/history/history_sync_settings.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;

p2p::PeerId some_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

struct Asked {
  p2p::PeerId peer;
  std::string group_id;
  p2p::Duration delay;
  std::int64_t after_ts;
  std::optional<std::string> after_row{};
  bool operator==(const Asked&) const = default;
};

class FullPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    add_group("g");
    add_messages("g", 10, 1000);
    host.store = store;
    host.timers = clock;
    host.unmetered = [this] { return unmetered; };
    host.is_nerve = [this](const p2p::PeerId& p) { return nerves.contains(p); };
    host.request_page = [this](const p2p::PeerId& p, const std::string& g, p2p::Duration d,
                               const core::PageStart& start) { asked.push_back({p, g, d, start.after, start.row}); };
  }
  void add_group(const std::string& id) {
    core::Group group;
    group.id = id;
    group.name = id;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }
  void add_messages(const std::string& group, int count, std::int64_t first_ts) {
    for (int i = 0; i < count; ++i) {
      core::ChatMessage m;
      m.group_id = group;
      m.id = group + "-" + std::to_string(next_id++);
      m.sender_peer_id = Bytes(38, 0x42);
      m.timestamp = first_ts + i;
      m.text = "hola";
      ASSERT_TRUE(core::insert_message(*store, m));
    }
  }
  // A page nobody waits for, asked from `after_ts`: `rows` timestamps from `first_ts` on.
  PageStepResult page(const p2p::PeerId& peer, std::int64_t after_ts, std::size_t rows, std::int64_t total,
                      std::int64_t first_ts = 2000, const std::string& group = "g") {
    PageStepItem item{peer};
    item.group_id = group;
    for (std::size_t i = 0; i < rows; ++i) item.timestamps.push_back(first_ts + static_cast<std::int64_t>(i));
    item.first_row_group = group;
    item.peer_total = total;
    return history_page_step(host, ledger, PageStepEntry{false, after_ts, std::nullopt}, item);
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  FullPassHost host;
  FullPassLedger ledger;
  bool unmetered = true;
  std::set<p2p::PeerId> nerves;
  std::vector<Asked> asked;
  int next_id = 0;
  const p2p::PeerId a = some_peer(), b = some_peer(), c = some_peer();
};

TEST_F(FullPassTest, ASurplusLaunchesOnePassAndTheOthersWaitTheirTurnOrTheDelta) {
  nerves.insert(a);
  EXPECT_TRUE(page(a, 0, 3, 100).launched);
  ASSERT_EQ(asked, (std::vector<Asked>{{a, "g", 0s, 0}})) << "the pass starts from the beginning";
  ASSERT_TRUE(ledger.running_passes.contains({"g", a}));
  EXPECT_FALSE(page(a, 5, 3, 100).launched) << "a late answer is a plain page: its pass already runs";
  EXPECT_FALSE(page(b, 0, 3, 100).launched);
  EXPECT_FALSE(page(c, 0, 3, 120).launched);
  EXPECT_EQ(ledger.delta_skipped["g"].size(), 1u) << "B reported the running pass's total: the delta";
  EXPECT_TRUE(ledger.waiting_turns.contains({"g", c})) << "C reported another total: a turn of its own";

  // The pass's pages: a full one goes on after the newest second minus one, 500 ms later.
  asked.clear();
  auto first = page(a, 0, 50, 100);
  ASSERT_TRUE(first.next);
  EXPECT_EQ(*first.next, (NextPage{2048, false}));
  EXPECT_EQ(asked, (std::vector<Asked>{{a, "g", 500ms, 2048}}));
  EXPECT_EQ(ledger.running_passes.at({"g", a}).awaiting_after_ts, 2048);

  // Its last page ends it: a Nerve node's gap is written, B gets the delta, C's turn goes out.
  asked.clear();
  add_messages("g", 20, 3000);
  page(a, 2048, 10, 100, 2049);
  EXPECT_FALSE(ledger.running_passes.contains({"g", a}));
  auto gap = core::get_config(*store, gap_key("g", a));
  ASSERT_TRUE(gap && *gap);
  EXPECT_EQ(**gap, "70") << "min(100 - 10 at launch, 100 - 30 now)";
  EXPECT_EQ(asked, (std::vector<Asked>{{b, "g", 0s, 3018}, {c, "g", 0s, 0}}));
  EXPECT_TRUE(ledger.running_passes.contains({"g", c}));
  EXPECT_TRUE(ledger.waiting_turns.contains({"g", c})) << "the turn stays until its first page";
  page(c, 0, 50, 120);
  EXPECT_FALSE(ledger.waiting_turns.contains({"g", c}));
}

TEST_F(FullPassTest, APassWithoutPagesExpiresAfterTenMinutesAndItsTurnsStay) {
  page(a, 0, 3, 100);
  page(b, 0, 3, 100);  // the delta
  page(c, 0, 3, 120);  // a turn
  clock->advance(599s);
  expire_full_passes(host, ledger);
  EXPECT_TRUE(ledger.running_passes.contains({"g", a}));
  clock->advance(1s);
  asked.clear();
  expire_full_passes(host, ledger);
  EXPECT_FALSE(ledger.running_passes.contains({"g", a}));
  EXPECT_FALSE(ledger.seen_totals.contains({"g", a})) << "its seen total is forgotten with it";
  EXPECT_TRUE(asked.empty()) << "an expired pass has no total: the delta is dropped, nothing asked";
  EXPECT_FALSE(ledger.delta_skipped.contains("g"));
  EXPECT_TRUE(ledger.waiting_turns.contains({"g", c}));
  EXPECT_TRUE(page(a, 0, 3, 100).launched) << "the same total may launch again once forgotten";
}

TEST_F(FullPassTest, AFailedNextPageEndsThePassAndKeepsItsTotalForTenMinutes) {
  struct Case {
    const char* name;
    bool had_page;
    bool went_out;
    bool keeps_total;
  };
  for (const Case& k : {Case{"not sent, no page yet", false, false, false}, Case{"not sent after a page", true, false, true},
                        Case{"failed, no page yet", false, true, true}}) {
    SCOPED_TRACE(k.name);
    ledger = {};
    page(a, 0, 3, 100);
    std::int64_t awaiting = 0;
    if (k.had_page) {
      page(a, 0, 50, 100);
      awaiting = 2048;
    }
    end_pass_on_request_failure(host, ledger, a, "g", core::PageStart{awaiting + 1}, true);
    EXPECT_TRUE(ledger.running_passes.contains({"g", a})) << "a late failure of another page changes nothing";
    end_pass_on_request_failure(host, ledger, a, "g", core::PageStart{awaiting, "r1"}, true);
    EXPECT_TRUE(ledger.running_passes.contains({"g", a})) << "nor one asked after a row of that second";
    end_pass_on_request_failure(host, ledger, a, "g", core::PageStart{awaiting}, k.went_out);
    EXPECT_FALSE(ledger.running_passes.contains({"g", a}));
    EXPECT_EQ(ledger.seen_totals.contains({"g", a}), k.keeps_total);
    if (!k.keeps_total) continue;
    EXPECT_FALSE(page(a, 0, 3, 100).launched) << "the same total launches nothing meanwhile";
    clock->advance(600s);
    expire_full_passes(host, ledger);
    EXPECT_FALSE(ledger.seen_totals.contains({"g", a}));
  }
}

// Pages by row that stay inside one second: a peer may answer each with a row of that second it
// made up, or one it gave before. Once the second has brought more rows than the peer counts, or
// two pages in a row stored nothing new past what this node holds of that second, the next page
// starts past the second, which is recorded as saturated; an honest second fuller than a page goes
// on row by row, also when this node took its first pages' worth from live delivery.
TEST_F(FullPassTest, PagesByRowThatStayInOneSecondGoPastItOnceTheyOverstay) {
  struct Case {
    const char* name;
    std::int64_t total;
    std::vector<std::uint64_t> saved;  // of each page's 50 rows, the last repeated
    std::optional<int> skipped_at;     // the page whose next one starts past the second
    std::uint64_t held = 0;            // of the second, here after each page
  };
  const Case cases[] = {
      {"nothing new, a million counted", 1'000'000, {0}, 2},
      {"new rows past what the peer counts", 120, {50}, 3},
      {"an honest second of many pages", 1'000'000, {50}, std::nullopt},
      {"the first two pages held from live delivery", 1'000'000, {0, 0, 50}, std::nullopt, 100},
      {"nothing new past what is held of the second", 1'000'000, {0}, 4, 100},
  };
  for (const auto& c : cases) {
    FullPassLedger fresh;
    std::optional<std::string> row = "r0";
    std::optional<int> skipped;
    for (int n = 1; n <= 6 && !skipped; ++n) {
      PageStepItem item{a};
      item.group_id = "g";
      item.timestamps.assign(50, 5000);
      item.first_row_group = "g";
      item.peer_total = c.total;
      item.last_row = "r" + std::to_string(n);
      item.saved = c.saved[std::min<std::size_t>(n - 1, c.saved.size() - 1)];
      item.last_second_count = c.held;
      const auto stepped = history_page_step(host, fresh, PageStepEntry{false, 5000, std::nullopt, row}, item);
      ASSERT_TRUE(stepped.next) << c.name;
      EXPECT_EQ(stepped.next->after_ts, 5000) << c.name;
      if (!stepped.next->after_row) {
        skipped = n;
        EXPECT_TRUE(stepped.next->saturated) << c.name;
      }
      row = stepped.next->after_row;
    }
    EXPECT_EQ(skipped, c.skipped_at) << c.name;
  }
}

// A full page is the last one once this node holds as many rows as the peer counts and the page
// brought nothing new: a second chain over the same pages ends there. Holding more tells nothing:
// Ana holds 1,000 rows from Carla, Beto counts 900 and holds 100 she lacks, later than his first
// page, whose rows she holds; his next pages bring them.
TEST_F(FullPassTest, AChainEndsOnceItHoldsWhatThePeerCountsAndAPageBringsNothingNew) {
  struct Case {
    const char* name;
    std::uint64_t local;
    std::int64_t total;
    std::uint64_t saved;
    bool goes_on;
  };
  const Case cases[] = {
      {"as many as the peer counts, nothing new", 60, 60, 0, false},
      {"as many as the peer counts, one row new", 60, 60, 1, true},
      {"more than the peer counts, nothing new", 1000, 900, 0, true},
  };
  for (const Case& c : cases) {
    PageStepItem item{a};
    item.group_id = "g";
    for (int i = 0; i < 50; ++i) item.timestamps.push_back(3000 + i);
    item.first_row_group = "g";
    item.peer_total = c.total;
    item.local_count = c.local;
    item.saved = c.saved;
    EXPECT_EQ(history_page_step(host, ledger, PageStepEntry{false, 2999, std::nullopt}, item).next.has_value(), c.goes_on)
        << c.name;
  }
}

TEST_F(FullPassTest, AParkedTurnWaitsAndTheYoungerGoesFirst) {
  page(a, 0, 3, 100);
  page(b, 0, 3, 110);
  page(c, 0, 3, 120);
  ledger.waiting_turns.at({"g", b}).parked = true;
  asked.clear();
  page(a, 0, 10, 100);  // the pass's last page
  EXPECT_EQ(asked, (std::vector<Asked>{{c, "g", 0s, 0}}));
  EXPECT_TRUE(ledger.waiting_turns.at({"g", b}).parked);
}

// A peer that pages by row names its page's last row: the next page starts after it, so a second
// that fills whole pages is paged through like any other. An older peer pages by second.
TEST_F(FullPassTest, PagingDecisions) {
  struct Case {
    const char* name;
    std::int64_t after_ts;
    std::vector<std::int64_t> timestamps;
    bool cut;
    std::optional<NextPage> next;
    std::optional<std::string> after_row = std::nullopt;  // asked after this row of after_ts
    std::optional<std::string> last_row = std::nullopt;   // the page's own, when the peer pages by row
  };
  const std::vector<Case> cases = {
      {"49 rows: the last page", 0, std::vector<std::int64_t>(49, 5), false, std::nullopt},
      {"50 rows over several seconds", 100, {}, false, NextPage{248, false}},
      {"a whole page of one second, cut", 100, std::vector<std::int64_t>(50, 300), true, NextPage{300, true}},
      {"a whole page of one second, not cut", 100, std::vector<std::int64_t>(50, 300), false, NextPage{300, false}},
      {"a page that does not advance", 300, {}, false, std::nullopt},
      {"by row: 50 rows over several seconds", 100, {}, true, NextPage{249, false, "r50"}, std::nullopt, "r50"},
      {"by row: a whole page of one second", 100, std::vector<std::int64_t>(50, 400), true,
       NextPage{400, false, "r50"}, std::nullopt, "r50"},
      {"by row: the rest of that second", 400, std::vector<std::int64_t>(50, 400), true, NextPage{400, false, "r100"},
       "r50", "r100"},
      {"by row: the row it was asked after, again", 400, std::vector<std::int64_t>(50, 400), true, std::nullopt,
       "r100", "r100"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    if (c.timestamps.empty()) {
      for (int i = 0; i < 50; ++i) c.timestamps.push_back(200 + i);
    }
    PageStepItem item{a};
    item.group_id = "g";
    item.timestamps = c.timestamps;
    item.cut = c.cut;
    item.last_row = c.last_row;
    auto result = history_page_step(host, ledger, PageStepEntry{false, c.after_ts, std::nullopt, c.after_row}, item);
    EXPECT_EQ(result.next, c.next);
  }
  auto saturated = core::get_config(*store, "hist:saturated:g");
  ASSERT_TRUE(saturated && *saturated);
  EXPECT_EQ(**saturated, "300") << "only the cut page by second records its second";
  PageStepItem waited{a};
  waited.group_id = "g";
  waited.timestamps = std::vector<std::int64_t>(60, 7);
  EXPECT_TRUE(history_page_step(host, ledger, PageStepEntry{true, 0, std::nullopt}, waited).handed_over);
}

// A member's pass over a second fuller than a page: each page belongs to the pass by the row it
// was asked after. Its end records the member's gap, the rows it counts and this node will never
// hold, so that the same shortfall launches no other pass at its next totals, while a new hole does.
TEST_F(FullPassTest, AMembersPassPagesByRowAndItsGapBoundsTheNextOnes) {
  ASSERT_TRUE(page(a, 5, 3, 71).launched) << "10 here, 71 there: a member's pass, with no nerve about";
  const auto busy = [&](std::int64_t after_ts, std::optional<std::string> after_row, std::size_t rows,
                        std::string last_row) {
    PageStepItem item{a};
    item.group_id = "g";
    item.timestamps.assign(rows, 3000);
    item.peer_total = 71;
    item.cut = rows == 50;
    item.last_row = std::move(last_row);
    return history_page_step(host, ledger, PageStepEntry{false, after_ts, std::nullopt, std::move(after_row)}, item);
  };
  asked.clear();
  EXPECT_EQ(busy(0, std::nullopt, 50, "r50").next, (NextPage{3000, false, "r50"}));
  EXPECT_EQ(ledger.running_passes.at({"g", a}).awaiting_after_row, "r50");
  EXPECT_FALSE(busy(3000, std::nullopt, 50, "x").next) << "asked after the whole second: not the pass's page";
  EXPECT_TRUE(ledger.running_passes.contains({"g", a}));
  add_messages("g", 60, 4000);
  busy(3000, "r50", 10, "r60");
  EXPECT_FALSE(ledger.running_passes.contains({"g", a})) << "its last page";
  auto gap = core::get_config(*store, gap_key("g", a));
  ASSERT_TRUE(gap && *gap);
  EXPECT_EQ(**gap, "1") << "70 here of the 71 it counts";

  // The tolerance is 2 rows at these totals; a surplus must pass it and the gap.
  struct Case {
    const char* name;
    std::int64_t total;
    bool launched;
  };
  const Case cases[] = {
      {"one row more there, as it writes on", 72, false},
      {"short by the tolerance and the gap", 73, false},
      {"a new hole", 74, true},
  };
  for (const auto& c : cases) EXPECT_EQ(page(a, 5, 3, c.total).launched, c.launched) << c.name;
}

TEST_F(FullPassTest, AMeteredNetworkStopsAPassAndForgetsItsTotal) {
  page(a, 0, 3, 100);
  unmetered = false;
  asked.clear();
  EXPECT_FALSE(page(a, 0, 50, 100).next);
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(ledger.running_passes.contains({"g", a}));
  EXPECT_FALSE(ledger.seen_totals.contains({"g", a}));
}

TEST_F(FullPassTest, APrivateChatIsAskedForItsNewestOncePerTotal) {
  core::DirectChatRow chat;
  chat.chat_id = "chat";
  chat.peer = Bytes(38, 0x42);
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  add_messages("chat", 30, 500);
  resync_private_chat(host, ledger, "chat", a, 40, 30);
  clock->advance(599s);
  resync_private_chat(host, ledger, "chat", a, 40, 30);
  EXPECT_EQ(asked.size(), 1u) << "the same total within 10 minutes";
  add_messages("chat", 30, 600);
  resync_private_chat(host, ledger, "chat", a, 41, 60);
  ASSERT_EQ(asked.size(), 2u) << "another total goes at once";
  EXPECT_EQ(asked[0].after_ts, -1) << "30 messages: everything";
  EXPECT_EQ(asked[1].after_ts, 508) << "the 51st newest minus one";
  asked.clear();
  resync_private_chat(host, ledger, "g", a, 99, 10);
  EXPECT_TRUE(asked.empty()) << "a group is no private chat";
}

TEST(HistorySyncSettings, GapsSaturatedSecondsAndSignificantSurplus) {
  EXPECT_EQ(parse_gap(" +12 "), 12u);
  EXPECT_EQ(parse_gap("doce"), std::nullopt);
  EXPECT_EQ(parse_gap(""), std::nullopt);
  EXPECT_EQ(core::add_saturated_second("3,1", 2), "1,2,3");
  EXPECT_EQ(core::add_saturated_second("1,2", 2), std::nullopt) << "already listed: no write";
  std::string sixteen;
  for (int i = 1; i <= 16; ++i) sixteen += (i > 1 ? "," : "") + std::to_string(i * 10);
  EXPECT_EQ(core::add_saturated_second(sixteen, 170)->substr(0, 3), "20,") << "the smallest gives way";
  EXPECT_EQ(core::add_saturated_second(sixteen, 5), std::nullopt) << "smaller than all 16 kept";
  EXPECT_FALSE(core::gap_exceeds(false, 1000, 990, true, 5)) << "10 > 5 + 5 is false";
  EXPECT_TRUE(core::gap_exceeds(false, 1000, 990, false, 0));
  EXPECT_TRUE(core::gap_exceeds(false, 1000, 989, true, 5));
  EXPECT_FALSE(core::gap_exceeds(true, 1000, 0, false, 0));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
