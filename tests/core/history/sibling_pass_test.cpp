/*
 * Checks the sibling pass at two levels: the step functions, which apply one answer to a
 * SiblingPlan, and SiblingPass itself, polled against a fake host on a clock the test moves. A
 * poll returns the requests to send; the test feeds the reply in through on_page or on_failure,
 * and a later poll takes it in and may set the result. The plan lives outside the pass and carries
 * its state, candidate cursor, bounds and counters from one step to the next. State 6 stands for
 * first contact and 7 for paging, while an ended plan holds the number of its end reason.
 */
#include "core/history/sibling_pass.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/history/history_settings.hpp"
#include "core/store/settings.hpp"
#include "tests/core/history/fake_history_host.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

using std::chrono::seconds;
using testing::nth_peer;
using Kind = SiblingAnswer::Kind;
// No timestamp can lie after the largest int64, so a request with this bound brings no rows and
// can only learn the total.
constexpr std::int64_t kSiblingProbe = std::numeric_limits<std::int64_t>::max();

// Rows and Empty share one path and differ only in the rows passed in. Every page weighs 10 bytes,
// which lets a test tell from the byte counter how many pages were added.
SiblingAnswer answer(Kind kind, std::vector<std::int64_t> rows = {}, std::int64_t total = 0) {
  if (kind == Kind::Failed) return SiblingAnswer::of_failure(HistoryRequestError::SendFailed);
  if (kind == Kind::Late) return SiblingAnswer::of_failure(HistoryRequestError::AskerDeadline);
  HistoryPageAnswer page;
  page.timestamps = std::move(rows);
  page.total = total;
  page.bytes = 10;
  return SiblingAnswer::of_page(page);
}

// Candidates are peers 1, 2, 3 and so on, matching the ids the tests put in the host's list. The
// default state is first contact.
SiblingPlan plan_of(std::size_t candidates, std::uint8_t state = 6) {
  SiblingPlan plan;
  for (std::uint32_t i = 0; i < candidates; ++i) plan.candidates.push_back(SiblingCandidate{nth_peer(i + 1)});
  plan.state = state;
  return plan;
}

TEST(SiblingSteps, FirstContactAndNextPageKeepThePlansCountersBoundsAndState) {
  using StepKind = SiblingStep::Kind;
  struct Case {
    const char* what;
    bool first;
    std::size_t candidates;
    std::uint8_t state;
    std::int64_t after;
    SiblingAnswer answer;
    StepKind step;
    // Compared only when the step is Ended; the other rows leave it empty.
    SiblingEnd end;
    std::uint8_t state_after;
    std::size_t cursor_after;
    std::optional<std::int64_t> first_bound;
    std::optional<std::int64_t> second_bound;
    std::uint32_t pages;
    std::uint64_t rows;
  };
  // With a lower bound of 99, rows 120 and 140 set the first bound to 140 and move state 6 to 7.
  // An empty page with a total of 4 sets the second bound to 99 instead, except for a probe, whose
  // bound says nothing about the history. An empty page with total 0 still counts as a page, but
  // passes to the next candidate or ends the plan. Failed and late answers count no page. An
  // answer that does not fit the plan's state changes neither state nor counters.
  const Case cases[] = {
      {"rows move the first bound up", true, 1, 6, 99, answer(Kind::Rows, {120, 140}, 9), StepKind::Continue, {}, 7, 0,
       140, std::nullopt, 1, 2},
      {"no rows but a total: continues, the cursor bounds below", true, 1, 6, 99, answer(Kind::Empty, {}, 4),
       StepKind::Continue, {}, 7, 0, std::nullopt, 99, 1, 0},
      {"a probe moves no bound", true, 1, 6, kSiblingProbe, answer(Kind::Empty, {}, 4), StepKind::Continue, {}, 7, 0,
       std::nullopt, std::nullopt, 1, 0},
      {"no group, another candidate", true, 2, 6, 99, answer(Kind::Empty), StepKind::NextCandidate, {}, 6, 1,
       std::nullopt, std::nullopt, 1, 0},
      {"no group, no candidate left", true, 1, 6, 99, answer(Kind::Empty), StepKind::Ended, SiblingEnd::Empty, 2, 0,
       std::nullopt, std::nullopt, 1, 0},
      {"failed", true, 1, 6, 99, answer(Kind::Failed), StepKind::Ended, SiblingEnd::Failure, 1, 0, std::nullopt,
       std::nullopt, 0, 0},
      {"late", true, 1, 6, 99, answer(Kind::Late), StepKind::Ended, SiblingEnd::NoAnswer, 0, 0, std::nullopt,
       std::nullopt, 0, 0},
      {"first contact on a paging plan", true, 1, 7, 99, answer(Kind::Rows, {1}, 1), StepKind::Ended,
       SiblingEnd::Failure, 7, 0, std::nullopt, std::nullopt, 0, 0},
      {"first contact on an ended plan keeps its reason", true, 1, 3, 99, answer(Kind::Rows, {1}, 1), StepKind::Ended,
       SiblingEnd::Disconnected, 3, 0, std::nullopt, std::nullopt, 0, 0},
      {"next page with rows", false, 1, 7, 150, answer(Kind::Rows, {151, 160}, 9), StepKind::Continue, {}, 7, 0, 160,
       std::nullopt, 1, 2},
      {"next page empty above 0 bounds below", false, 1, 7, 150, answer(Kind::Empty, {}, 9), StepKind::Continue, {},
       7, 0, std::nullopt, 150, 1, 0},
      {"next page empty from the start of the history", false, 1, 7, 0, answer(Kind::Empty, {}, 9), StepKind::Ended,
       SiblingEnd::Empty, 2, 0, std::nullopt, std::nullopt, 1, 0},
      {"next page late", false, 1, 7, 150, answer(Kind::Late), StepKind::Ended, SiblingEnd::NoAnswer, 0, 0,
       std::nullopt, std::nullopt, 0, 0},
      {"next page on a first-contact plan", false, 1, 6, 150, answer(Kind::Rows, {151}, 1), StepKind::Ended,
       SiblingEnd::Failure, 6, 0, std::nullopt, std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    // A new plan per row, since the step functions change it in place.
    auto plan = plan_of(c.candidates, c.state);
    const auto step = c.first ? step_first_contact(plan, seconds(1), c.after, c.answer)
                              : step_next_page(plan, seconds(1), c.after, c.answer);
    EXPECT_EQ(step.kind, c.step) << c.what;
    if (c.step == StepKind::Ended) {
      EXPECT_EQ(step.end, c.end) << c.what;
    }
    EXPECT_EQ(plan.state, c.state_after) << c.what;
    EXPECT_EQ(plan.cursor, c.cursor_after) << c.what;
    EXPECT_EQ(plan.first_bound, c.first_bound) << c.what;
    EXPECT_EQ(plan.second_bound, c.second_bound) << c.what;
    EXPECT_EQ(plan.pages, c.pages) << c.what;
    EXPECT_EQ(plan.rows, c.rows) << c.what;
  }
  auto plan = plan_of(1);
  step_first_contact(plan, seconds(3), 99, answer(Kind::Rows, {120}, 1));
  EXPECT_EQ(plan.first_page_after, seconds(3));
  // Rows arrive out of order and one lies below the current bound of 120. The bound takes the
  // highest value, 130; taking the last row would pull it back to 110 and ask for known rows
  // again.
  step_next_page(plan, seconds(9), 120, answer(Kind::Rows, {130, 110}, 1));
  EXPECT_EQ(plan.first_bound, 130) << "the bound only moves up";
  EXPECT_EQ(plan.first_page_after, seconds(3)) << "only the first useful page sets it";
  EXPECT_EQ(plan.bytes, 20u);
}

TEST(SiblingSteps, TimeoutsFollowTheLinkAndThePhase) {
  // The first candidate keeps the default link, 0, which is the relay.
  auto plan = plan_of(3);
  plan.candidates[1].link = 1;
  plan.candidates[2].link = 2;
  EXPECT_EQ(sibling_timeout(plan), seconds(12)) << "relay";
  plan.cursor = 1;
  EXPECT_EQ(sibling_timeout(plan), seconds(6)) << "direct";
  plan.cursor = 2;
  EXPECT_EQ(sibling_timeout(plan), seconds(6)) << "local network";
  // The cursor still points at the local network candidate, so the 20 s show that the paging state
  // overrides the link.
  plan.state = 7;
  EXPECT_EQ(sibling_timeout(plan), seconds(20)) << "every later page";
  EXPECT_EQ(sibling_link_text(0), "relay");
  EXPECT_EQ(sibling_link_text(1), "directa");
  EXPECT_EQ(sibling_link_text(2), "lan");
}

// One pass against a host the test arranges, on a hand-driven clock.
class SiblingPassTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The fixture owns the store; the empty deleter lends it as a shared pointer without a second
    // delete.
    store_ptr = std::shared_ptr<SqliteStore>(&store(), [](SqliteStore*) {});
    // The token names this claim on the group. Once the claim is released, the registry no longer
    // sees it as the current run.
    token = *registry->claim("grupo-1", RunKind::Open);
    host->resume.opened("grupo-1");
  }
  BackfillRun run() { return BackfillRun(host, registry, store_ptr, "grupo-1", backfill_reason::EnterGroup{0, 0, 100}, 1000); }
  // The registry is asked again on every call, so a claim released between two polls reaches the
  // pass at the next one.
  std::vector<PageRequest> poll(SiblingPass& pass, SiblingPlan& plan) {
    return pass.poll(now, plan, registry->is_current_run("grupo-1", token));
  }
  // No rows with total 0 means that the sibling lacks the group; no rows with a larger total means
  // that it has the group but nothing after the bound.
  HistoryPageAnswer page(std::vector<std::int64_t> rows, std::int64_t total) {
    HistoryPageAnswer out;
    out.timestamps = std::move(rows);
    out.total = total;
    return out;
  }

  // Host and registry are shared with every run built by run(), so a test can change them while a
  // pass is under way.
  std::shared_ptr<testing::FakeHistoryHost> host = std::make_shared<testing::FakeHistoryHost>();
  std::shared_ptr<BackfillRegistry> registry = std::make_shared<BackfillRegistry>();
  SqliteStorePtr store_ptr;
  std::uint64_t token = 0;
  p2p::Instant now{};
  p2p::testing::LogCapture log;
};

TEST_F(SiblingPassTest, SiblingWithoutTheGroupHandsTheContactToTheNextWithItsOwnTimeout) {
  // The host's list says who is connected now; the plan's candidates say who is to be asked. Both
  // must contain a peer for it to get a request.
  host->siblings = {nth_peer(1), nth_peer(2)};
  auto plan = plan_of(2);
  plan.candidates[1].link = 2;
  auto pass = SiblingPass::first_contact(run(), token, now, 99);
  auto asked = poll(pass, plan);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].peer, nth_peer(1));
  EXPECT_EQ(asked[0].after, 99);
  EXPECT_EQ(pass.next_deadline(), now + seconds(12)) << "a relay's first contact";
  // The reply is only handed over here. The next poll moves the cursor, and the one after that
  // sends the request to peer 2.
  pass.on_page(asked[0].id, page({}, 0), now);
  now += seconds(1);
  EXPECT_TRUE(poll(pass, plan).empty()) << "the answer is taken in first";
  asked = poll(pass, plan);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].peer, nth_peer(2));
  EXPECT_EQ(pass.next_deadline(), now + seconds(6)) << "a local link's first contact";
  EXPECT_EQ(log.lines_with("no tiene el grupo → hermano " + peer_short(nth_peer(2)) + "(lan)").size(), 1u);
  pass.on_page(asked[0].id, page({120, 130}, 2), now);
  poll(pass, plan);
  ASSERT_TRUE(pass.result());
  EXPECT_EQ(pass.result()->kind, SiblingPassResult::Kind::Page);
  EXPECT_EQ(pass.result()->page->sibling, nth_peer(2));
  EXPECT_EQ(plan.state, 7);
  EXPECT_EQ(registry->run_flag("grupo-1"), 1) << "the run is now with a sibling";
  // The time runs from the start of the pass, not from the second request: the clock moved 1 s
  // before peer 2 was asked and not at all before it answered.
  EXPECT_EQ(log.lines_with("1.ª página en 1000 ms n=2 total=2").size(), 1u);
  EXPECT_EQ(log.lines_with("motivo=entrar").size(), 1u) << "announced once per pass";
}

// How each way the first contact can end shows: the plan's state, the end line, and whether the
// opening's one automatic resume is spent.
TEST_F(SiblingPassTest, EndReasons) {
  enum class Setup { Silent, Fails, Empty, Disconnected, Metered };
  struct Case {
    Setup setup;
    SiblingEnd end;
    bool asked;
    bool resume_spent;
  };
  // A sibling without the group and a metered network leave the automatic resume unspent; silence,
  // failure and disconnection use it up. The last two rows end before any request goes out.
  const Case cases[] = {
      {Setup::Silent, SiblingEnd::NoAnswer, true, true},
      {Setup::Fails, SiblingEnd::Failure, true, true},
      {Setup::Empty, SiblingEnd::Empty, true, false},
      {Setup::Disconnected, SiblingEnd::Disconnected, false, true},
      {Setup::Metered, SiblingEnd::Metered, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sibling_end_text(c.end));
    // Opens the group anew, because an earlier row may have spent the resume.
    host->resume.opened("grupo-1");
    host->cuts_taken = 0;
    host->metered = c.setup == Setup::Metered;
    // The plan below still has its candidate in the disconnected case; only the host's list is
    // empty.
    host->siblings = c.setup == Setup::Disconnected ? std::vector<p2p::PeerId>{} : std::vector{nth_peer(1)};
    auto plan = plan_of(1);
    auto pass = SiblingPass::first_contact(run(), token, now, kSiblingProbe);
    const auto asked = poll(pass, plan);
    EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);
    if (c.setup == Setup::Fails) pass.on_failure(asked[0].id, HistoryRequestError::SendFailed, now);
    if (c.setup == Setup::Empty) pass.on_page(asked[0].id, page({}, 0), now);
    // Twelve seconds is exactly the relay's first-contact timeout, so reaching the deadline
    // already counts as no answer.
    if (c.setup == Setup::Silent) now += seconds(12);
    poll(pass, plan);
    ASSERT_TRUE(pass.result());
    EXPECT_EQ(pass.result()->kind, SiblingPassResult::Kind::Ended);
    EXPECT_EQ(pass.result()->end, c.end);
    EXPECT_EQ(plan.state, static_cast<std::uint8_t>(c.end));
    EXPECT_EQ(host->cuts_taken, c.resume_spent ? 1 : 0);
    // The capture spans all rows, but each row has a different end reason, so one line per reason
    // is still the right count.
    EXPECT_EQ(log.lines_with(std::string(sibling_end_text(c.end)) + " → nerves desde la sonda").size(), 1u);
  }
}

TEST_F(SiblingPassTest, ClosedConnectionIsAskedAgainWhileTheSiblingStaysUpToTheLimit) {
  host->siblings = {nth_peer(1)};
  auto plan = plan_of(1);
  auto pass = SiblingPass::first_contact(run(), token, now, 99);
  auto asked = poll(pass, plan);
  // Closures 1 and 2 each lead to a pause of 1 s and a new request, logged as 2/3 and 3/3. After
  // the third, the last poll asks nobody and the loop leaves with an empty list.
  for (int closure = 1; closure <= 3; ++closure) {
    ASSERT_EQ(asked.size(), 1u) << "closure " << closure;
    pass.on_failure(asked[0].id, HistoryRequestError::ConnectionClosed, now);
    EXPECT_TRUE(poll(pass, plan).empty()) << "the reconnect pause comes first";
    now += seconds(1);
    asked = poll(pass, plan);
  }
  EXPECT_TRUE(asked.empty());
  ASSERT_TRUE(pass.result());
  EXPECT_EQ(pass.result()->end, SiblingEnd::Failure) << "the third closure is the answer";
  EXPECT_EQ(log.lines_with("se le vuelve a pedir (2/3)").size(), 1u);
  EXPECT_EQ(log.lines_with("se le vuelve a pedir (3/3)").size(), 1u);

  // The second pass needs a fresh plan too, as the first one ended its plan and a first contact
  // works only from state 6.
  auto again = SiblingPass::first_contact(run(), token, now, 99);
  plan = plan_of(1);
  asked = poll(again, plan);
  again.on_failure(asked[0].id, HistoryRequestError::ConnectionClosed, now);
  // The sibling leaves during the reconnect pause, so the check has to come when the pause is
  // over, not when the connection closes.
  host->siblings.clear();
  now += seconds(1);
  EXPECT_TRUE(poll(again, plan).empty()) << "a sibling that went away is not asked again";
  EXPECT_EQ(again.result()->end, SiblingEnd::Failure);
}

TEST_F(SiblingPassTest, BackgroundHoldsTheRunInTwoSecondStepsAndLogsOnceEachWay) {
  host->siblings = {nth_peer(1)};
  host->foreground = false;
  auto plan = plan_of(1);
  auto pass = SiblingPass::first_contact(run(), token, now, 99);
  std::vector<PageRequest> asked;
  const auto start = now;
  // The clock jumps from deadline to deadline: 0, 2, 4, 6 s. The app returns to the foreground at
  // the first wake at or after 5 s, which is the one at 6 s. The limit of ten wakes makes a pass
  // that never asks fail the test instead of hanging it.
  for (int wakes = 0; asked.empty() && wakes < 10; ++wakes) {
    if (now - start >= seconds(5)) host->foreground = true;
    asked = poll(pass, plan);
    if (asked.empty()) now = *pass.next_deadline();
  }
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(now - start, seconds(6)) << "looked again at 2, 4 and 6 s";
  EXPECT_EQ(log.lines_with("app en segundo plano: el relleno espera a primer plano").size(), 1u);
  EXPECT_EQ(log.lines_with("app en primer plano: el relleno sigue").size(), 1u);

  host->foreground = false;
  auto stopped = SiblingPass::first_contact(run(), token, now, 99);
  plan = plan_of(1);
  poll(stopped, plan);
  // Releasing the claim while the pass waits makes the next poll report a run that is no longer
  // current.
  registry->release_run("grupo-1", token);
  now += seconds(2);
  poll(stopped, plan);
  EXPECT_EQ(stopped.result()->kind, SiblingPassResult::Kind::Stopped) << "a lost run stops without a write";
  EXPECT_EQ(plan.state, 6);
}

TEST_F(SiblingPassTest, OwnFillMarkIsTurnedVouchedBeforeASiblingIsAsked) {
  host->siblings = {nth_peer(1)};
  // The mark is stored at 40 as not yet vouched, the form that the pass has to convert.
  ASSERT_TRUE(set_fill_mark(store(), "grupo-1", 40, false));
  auto plan = plan_of(1);
  auto pass = SiblingPass::first_contact(run(), token, now, 99);
  // A single poll both rewrites the mark and returns the request, so the new mark is in the store
  // before the caller can send anything.
  EXPECT_EQ(poll(pass, plan).size(), 1u);
  auto mark = get_config(store(), fill_mark_key("grupo-1"));
  // The value comes in two layers, and both must hold something before the double dereference
  // below.
  ASSERT_TRUE(mark && *mark);
  EXPECT_EQ(**mark, "40") << "a plain number: vouched";
  EXPECT_EQ(log.lines_with("la marca del relleno lleva la h (ts=40)").size(), 1u);
}

}  // namespace
}  // namespace corvetail::core
