/*
 * Runs whole backfill tasks against a real store and registry, with simulated peers and a clock
 * moved by hand. A test sets which siblings and nerves are connected and which rows they hold,
 * calls start to claim the group and build the task, then calls run. That loop polls the task,
 * sends its page requests to the peers, answers its comparisons and jumps to the next moment at
 * which something happens. The tests then look at the outcome, the order of requests, the stored
 * marks and notes, the log and the closing delta the task leaves for the nerves. Start must come
 * before run, and the peers must be set before either.
 */
#include "core/history/backfill_task.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/history/cut_note.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/preview_mark.hpp"
#include "core/store/settings.hpp"
#include "tests/core/history/fake_history_host.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::nth_peer;
namespace r = backfill_reason;

constexpr std::int64_t kTaskTop = 10'000;  // the run's started_at: above every message

// A peer as the task sees it: the rows it holds, and how it answers.
struct TaskSimPeer {
  // The answering code takes the first rows above the bound and treats the last one as the newest,
  // so both paging and the "more" flag depend on ascending order.
  std::vector<std::int64_t> timestamps;  // sorted
  enum class Mode { Answers, Silent } mode = Mode::Answers;
  // Counts answers, not requests: with 2, the third request is recorded as asked and then left
  // without a reply.
  std::size_t answers_left = SIZE_MAX;  // then silent
};

// Both ends are included, so range(101, 110) gives ten rows; a start above the end gives none.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (auto t = from; t <= to; ++t) out.push_back(t);
  return out;
}

// A real store and registry, a host whose tables the test sets, peers that answer after 100 ms
// and store what they send, and a hand-driven clock that jumps to whatever comes next.
class BackfillTaskTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ptr = std::shared_ptr<SqliteStore>(&store(), [](SqliteStore*) {});
    reset("grupo-1");
  }

  /// A fresh group, host, registry and clock: one case of a table.
  void reset(std::string id) {
    group = std::move(id);
    Group row;
    row.id = group;
    row.name = "Grupo";
    row.creator_peer_id = nth_peer(99).to_bytes();
    ASSERT_TRUE(upsert_group(store(), row));
    host = std::make_shared<testing::FakeHistoryHost>();
    registry = std::make_shared<BackfillRegistry>();
    // Grants the opening its one resume. Without it cuts_taken could not show whether a sibling's
    // end spent it.
    host->resume.opened(group);
    peers.clear();
    asked.clear();
    comparisons.clear();
    events.clear();
    // The clock goes back to zero, so event times written as an offset from Instant{} count from
    // the start of the case.
    now = {};
  }

  void start(BackfillReason reason, const HistoryLadderConfig& window = {}, std::int64_t top = kTaskTop) {
    BackfillRun asked_for(host, registry, store_ptr, group, reason, top);
    asked_for.window = window;
    auto claimed = start_backfill_run(std::move(asked_for));
    ASSERT_TRUE(claimed);
    // Kept apart from the task because the claim is moved away below, and holds() needs the token
    // for as long as the test runs.
    token = claimed->token;
    // Worked out before the emplace: the order in which arguments are evaluated is not fixed, so
    // reading the run in the same call could see it already moved from.
    const auto timings = timings_of(claimed->run);
    task.emplace(std::move(*claimed), timings);
  }

  // Passed into each poll, which is how a task learns that a cancel or another run took its group.
  bool holds() const { return registry->is_current_run(group, token); }

  /// A sibling and a nerve connected, both holding `rows`.
  void sibling_and_nerve_hold(const std::vector<std::int64_t>& rows) {
    host->siblings = {sibling};
    host->nerves = {nerve};
    peers[sibling].timestamps = rows;
    peers[nerve].timestamps = rows;
  }

  /// Runs until the task ends or nothing is left to wait for; `at` events fire on the way.
  std::optional<BackfillOutcome> run(p2p::Duration limit = std::chrono::minutes(10)) {
    const auto end = now + limit;
    for (int steps = 0; !task->outcome() && steps < 10'000; ++steps) {
      fire_events();
      for (auto& request : task->poll(now, host->nerves, holds())) ask(request);
      if (task->outcome()) break;
      if (const auto& wanted = task->comparison()) {
        // Copied before the answer is handed over, since the reference points into the task, whose
        // state the answer may change.
        comparisons.push_back(*wanted);
        task->on_comparison(comparer(*wanted));
        // A comparison takes no simulated time: the task is polled again at the same instant,
        // before the clock is moved.
        continue;
      }
      // The next stop is the earliest of three: the task's own deadline, an answer on its way and
      // an event of the test. Leaving one out would jump past it.
      auto next = task->next_deadline();
      if (!due_.empty() && (!next || due_.begin()->first <= *next)) next = due_.begin()->first;
      if (!events.empty() && (!next || events.begin()->first <= *next)) next = events.begin()->first;
      if (!next || *next > end) break;
      // A deadline may already have passed; taking the later of the two keeps the clock from
      // running backwards.
      now = std::max(now, *next);
      // Answers are delivered before the loop comes round to the events, so a page and an event
      // due at the same instant happen in that order.
      deliver_due();
    }
    return task->outcome();
  }

  std::int64_t local_count() { return static_cast<std::int64_t>(group_message_count(store(), group)); }
  // A failed read and a missing key both come back empty, so a check for an absent note can't tell
  // them apart.
  std::optional<std::string> setting(const std::string& key) {
    auto value = get_config(store(), key);
    return value ? *value : std::nullopt;
  }

  /// Lines of the log that end with `tail`.
  std::size_t lines_ending(std::string_view tail) const {
    std::size_t n = 0;
    // Matches the end of the line because one summary text is the beginning of another: searching
    // inside the lines would count "y nada más" for the shorter one too.
    for (const auto& line : log.lines()) n += line.ends_with(tail) ? 1 : 0;
    return n;
  }

  const p2p::PeerId sibling = nth_peer(1);
  const p2p::PeerId nerve = nth_peer(9);
  std::string group;
  std::shared_ptr<testing::FakeHistoryHost> host;
  std::shared_ptr<BackfillRegistry> registry;
  SqliteStorePtr store_ptr;
  std::uint64_t token = 0;
  // Optional so that a test can destroy a running task with reset() and watch what its destructor
  // does to the registry.
  std::optional<BackfillTask> task;
  std::map<p2p::PeerId, TaskSimPeer> peers;
  std::vector<std::pair<p2p::PeerId, std::int64_t>> asked;
  std::optional<p2p::Instant> first_asked_at;
  std::vector<ComparisonWanted> comparisons;
  // The default result carries no stop code and stands for a confirmed comparison; tests that need
  // another ending replace the function.
  std::function<ComparisonResult(const ComparisonWanted&)> comparer = [](const ComparisonWanted&) {
    return ComparisonResult{};
  };
  // Several events may share an instant, and a multimap runs those in the order they were added.
  std::multimap<p2p::Instant, std::function<void()>> events;
  p2p::Instant now{};
  // Small on purpose in its effect: eight rows take three pages, of 3, 3 and 2, so a test can step
  // in between them.
  std::size_t page_rows = 3;
  p2p::testing::LogCapture log;

 private:
  void ask(const PageRequest& request) {
    if (asked.empty()) first_asked_at = now;
    asked.emplace_back(request.peer, request.after);
    // A request to a peer the test never described throws here, instead of passing as a silent
    // one.
    auto& peer = peers.at(request.peer);
    // The request is already in the list of asked peers, but nothing is scheduled, so the task
    // gets on only through its own deadlines.
    if (peer.mode == TaskSimPeer::Mode::Silent || peer.answers_left == 0) return;
    --peer.answers_left;
    // The page is put together when it is delivered, 100 ms later, not when it is asked for.
    due_.emplace(now + milliseconds(100), [this, request, &peer] {
      HistoryPageAnswer page;
      for (auto t : peer.timestamps) {
        // The bound is exclusive, as the task's requests expect: after 99 yields 101, 102 and 103
        // from a peer that holds 101 to 110.
        if (t > request.after && page.timestamps.size() < page_rows) page.timestamps.push_back(t);
      }
      // Rows are stored before the page is reported, so local_count already includes them. The id
      // is built from group and time, so a row has the same id whichever peer sends it.
      for (auto t : page.timestamps) {
        (void)insert_message(store(), testing::text_message(group, "m" + group + std::to_string(t), 1, t));
      }
      page.total = static_cast<std::int64_t>(peer.timestamps.size());
      // The empty check comes first because back() on an empty vector is undefined. With rows 1 to
      // 8, a page ending at 6 says more and one ending at 8 doesn't.
      page.more = !page.timestamps.empty() && page.timestamps.back() < peer.timestamps.back();
      page.local_count = group_message_count(store(), group);
      page.bytes = 100 * page.timestamps.size();
      task->on_page(request.id, page, now);
    });
  }
  void deliver_due() {
    while (!due_.empty() && due_.begin()->first <= now) {
      // Taken out of the map before the call, so that the entry can't run twice and the callback
      // is free to change the map.
      auto deliver = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      deliver();
    }
  }
  void fire_events() {
    // An event placed exactly at the current instant fires now, ahead of the poll that follows in
    // the same step.
    while (!events.empty() && events.begin()->first <= now) {
      auto fire = std::move(events.begin()->second);
      events.erase(events.begin());
      fire();
    }
  }
  std::multimap<p2p::Instant, std::function<void()>> due_;
};

ComparisonResult stopped_with(ComparisonStop code) {
  ComparisonResult result;
  result.stopped = true;
  result.stop_reason = code;
  return result;
}

// ---- opening a group screen --------------------------------------------------------------------

TEST_F(BackfillTaskTest, EnterGroupPagesTheSiblingComparesAndAsksTheNervesOnlyAfterIt) {
  host->siblings = {sibling};
  host->recon = {sibling};
  host->nerves = {nerve};
  peers[sibling].timestamps = range(101, 110);
  comparer = [](const ComparisonWanted&) {
    ComparisonResult confirmed;
    confirmed.sibling_total = 10;
    return confirmed;
  };
  // Put there beforehand so that its removal at the end proves something; an opening with
  // follow-up 0 is not a fill.
  ASSERT_TRUE(set_fill_mark(store(), group, 0, false));
  start(r::EnterGroup{0, 0, 100});
  EXPECT_EQ(run(), BackfillOutcome::Done);
  EXPECT_EQ(local_count(), 10);
  for (const auto& [peer, after] : asked) EXPECT_EQ(peer, sibling) << "no nerve is asked during the opening";
  // The opening asks from second 100 on, which as an exclusive bound is 99.
  EXPECT_EQ(asked.front().second, 99);
  ASSERT_EQ(comparisons.size(), 1u);
  EXPECT_EQ(comparisons[0].label, "entrar");
  EXPECT_EQ(comparisons[0].sibling.peer, sibling);
  ASSERT_TRUE(task->nerve_delta());
  EXPECT_EQ(task->nerve_delta()->reason, "Tras el hermano");
  // The newest row is 110, so the nerves are asked after 109 and cover that last second again, in
  // case it holds rows the sibling lacked.
  EXPECT_EQ(task->nerve_delta()->after, 109) << "just below the sibling's newest row";
  EXPECT_FALSE(registry->is_running(group)) << "released before the nerves are asked";
  EXPECT_EQ(setting(fill_mark_key(group)), std::nullopt) << "the confirmed history needs no fill mark";
  EXPECT_EQ(log.lines_with("comprobado por identificadores").size(), 1u);
}

// What the opening turns into when the sibling it paged went silent, failed or left the pass.
TEST_F(BackfillTaskTest, EnterGroupSiblingThatGoesSilentLacksTheGroupOrLeaves) {
  struct Case {
    const char* what;
    std::uint8_t follow_up;
    std::function<void()> arrange;
    BackfillOutcome outcome;
    std::optional<std::string> delta_reason;
    std::int64_t delta_after;
    int cuts_taken;
  };
  const Case cases[] = {
      {"silent at the first contact: the delta from since", 0,
       [&] { peers[sibling].mode = TaskSimPeer::Mode::Silent; }, BackfillOutcome::Done,
       "Switch-into", 100, 1},
      {"lacks the group: the delta from since", 1, [] {}, BackfillOutcome::Done, "Switch-into", 100,
       0},
      {"leaves after its first page: the delta after what it brought", 3,
       [&] {
         peers[sibling].timestamps = range(101, 110);
         // The first page, 101 to 103, lands at 100 ms and the sibling is gone at 150 ms. The
         // newest row brought is 103, hence the delta after 102.
         events.emplace(p2p::Instant{} + milliseconds(150), [this] { host->siblings.clear(); });
       },
       BackfillOutcome::Done, "Tras el hermano", 102, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset(std::string("grupo-") + c.what);
    host->siblings = {sibling};
    host->recon = {sibling};
    // A default peer answers but has no rows, which is how "lacks the group" looks; the silent
    // case changes the mode on top of it.
    peers[sibling] = TaskSimPeer{};
    // Must follow reset, which clears the peers and events that the arrangement sets up.
    c.arrange();
    start(r::EnterGroup{c.follow_up, 0, 100});
    EXPECT_EQ(run(), c.outcome);
    ASSERT_EQ(task->nerve_delta().has_value(), c.delta_reason.has_value());
    if (c.delta_reason) {
      EXPECT_EQ(task->nerve_delta()->reason, *c.delta_reason);
      EXPECT_EQ(task->nerve_delta()->after, c.delta_after);
    }
    // Silence and leaving spend the opening's resume, while an empty answer doesn't: that sibling
    // is still there and simply has nothing.
    EXPECT_EQ(host->cuts_taken, c.cuts_taken);
    EXPECT_TRUE(comparisons.empty()) << "no comparison after a pass that ended early";
  }
}

TEST_F(BackfillTaskTest, EnterGroupThatLosesTheScreenDuringTheWindowAsksForWhatThePassDidNotBring) {
  host->siblings = {sibling};
  host->recon = {sibling};
  peers[sibling].timestamps = range(101, 110);
  // Cancelling is how losing the screen reaches the task: its token stops being current and the
  // next poll says so.
  events.emplace(p2p::Instant{} + milliseconds(700), [this] { registry->cancel_group_backfill(group); });
  start(r::EnterGroup{3, 0, 100});
  EXPECT_EQ(run(), BackfillOutcome::Stopped);
  // A stopped task still leaves a delta, so what the cut pass left out can be asked of the nerves.
  // The first page ended at 103, which gives 102.
  ASSERT_TRUE(task->nerve_delta());
  EXPECT_EQ(task->nerve_delta()->reason, "Tras salir del grupo");
  EXPECT_EQ(task->nerve_delta()->after, 102) << "below the newest row the pass stored";
}

TEST_F(BackfillTaskTest, EnterGroupWithoutReconcilingSiblingsRunsTheFollowUpWithTheClassicPlan) {
  sibling_and_nerve_hold(range(1, 5));
  start(r::EnterGroup{3, 0, 0});
  // Checked before run: building the task has already swapped the opening for its follow-up,
  // because the connected sibling isn't in the recon list.
  EXPECT_TRUE(std::holds_alternative<r::FillFromScratch>(task->run().reason));
  EXPECT_EQ(registry->run_flag(group), 0);
  EXPECT_EQ(host->phases.size(), 1u) << "promoted to a fill";
  EXPECT_EQ(log.lines_with("ningún hermano habla ya la reconciliación").size(), 1u);
  EXPECT_EQ(run(), BackfillOutcome::Done);
  EXPECT_EQ(asked.front().first, sibling) << "the classic plan's sibling is asked first";
  EXPECT_EQ(local_count(), 5);
}

// The comparison on entering decides what the opening becomes.
TEST_F(BackfillTaskTest, ComparisonOnEnteringDecidesTheFollowUp) {
  struct Case {
    ComparisonStop code;
    std::uint8_t follow_up;
    BackfillOutcome outcome;
    bool driver_runs;  // the fill goes on with the nerves (a sibling paged classically needs none)
    std::string delta_reason;
  };
  // Failure with follow-up 2 is the one case here where the nerves are paged. LeftGroup is the one
  // that ends as Stopped, and its delta carries another reason.
  const Case cases[] = {
      {ComparisonStop::NoAnswer, 3, BackfillOutcome::Done, false, "Tras el hermano"},
      {ComparisonStop::Failure, 2, BackfillOutcome::Done, true, "Tras el hermano"},
      {ComparisonStop::NotMyAccount, 3, BackfillOutcome::Done, false, "Tras el hermano"},
      {ComparisonStop::LeftGroup, 3, BackfillOutcome::Stopped, false, "Tras salir del grupo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(comparison_stop_text(c.code));
    reset("grupo-" + std::to_string(static_cast<int>(c.code)));
    sibling_and_nerve_hold(range(101, 104));
    host->recon = {sibling};
    // The case is captured by reference, which holds because the run finishes before the loop
    // moves on and the next case sets its own comparer.
    comparer = [&c](const ComparisonWanted&) { return stopped_with(c.code); };
    start(r::EnterGroup{c.follow_up, 0, 100});
    EXPECT_EQ(run(), c.outcome);
    // The list holds page requests alone. The closing delta is read from nerve_delta(), so it
    // doesn't count as asking the nerve here.
    const bool nerve_asked = std::any_of(asked.begin(), asked.end(), [&](const auto& a) { return a.first == nerve; });
    EXPECT_EQ(nerve_asked, c.driver_runs);
    ASSERT_TRUE(task->nerve_delta());
    EXPECT_EQ(task->nerve_delta()->reason, c.delta_reason);
    if (c.code == ComparisonStop::NotMyAccount) {
      EXPECT_EQ(task->run().excluded_sibling, sibling) << "left out of later reconciliation plans";
      ASSERT_TRUE(task->plan());
      // The exclusion concerns reconciliation: the classic plan still has this same sibling as its
      // candidate.
      EXPECT_EQ(task->plan()->candidates.size(), 1u);
    }
  }
}

TEST_F(BackfillTaskTest, DroppedTaskReleasesItsGroupUnlessAnotherRunHoldsIt) {
  host->siblings = {sibling};
  host->recon = {sibling};
  peers[sibling].mode = TaskSimPeer::Mode::Silent;
  start(r::EnterGroup{3, 0, 100});
  // Stops the loop while the sibling is still being waited for, so the task is dropped in the
  // middle of its work.
  run(std::chrono::seconds(1));
  ASSERT_FALSE(task->outcome());
  task.reset();
  EXPECT_FALSE(registry->is_running(group));

  start(r::FillFromScratch{});
  registry->cancel_group_backfill(group);
  const auto other = registry->claim(group, RunKind::Fill);
  ASSERT_TRUE(other);
  // The dropped task releases with its own token, which the cancel made stale, so the new holder
  // keeps the group.
  task.reset();
  EXPECT_TRUE(registry->is_current_run(group, *other));
}

// ---- the fill -----------------------------------------------------------------------------------

TEST_F(BackfillTaskTest, SiblingDeltaRunHandsOverToTheNervesAfterTheSiblingWithoutAFillMark) {
  sibling_and_nerve_hold(range(51, 56));
  start(r::DeltaWithSibling{50});
  EXPECT_EQ(run(), BackfillOutcome::Done);
  // Since 50 becomes an exclusive bound of 49, so rows of second 50 itself are asked for again.
  EXPECT_EQ(asked.front(), std::make_pair(sibling, std::int64_t{49}));
  EXPECT_EQ(local_count(), 6);
  ASSERT_TRUE(task->nerve_delta());
  EXPECT_EQ(task->nerve_delta()->reason, "Tras el hermano");
  EXPECT_EQ(task->nerve_delta()->after, 55) << "below the newest row the sibling brought";
  for (const auto& [peer, after] : asked) EXPECT_EQ(peer, sibling) << "the sibling gave every page";
  EXPECT_EQ(setting(fill_mark_key(group)), std::nullopt);
  EXPECT_EQ(setting(gap_key(group) + ":" + nerve.to_base58()), std::nullopt) << "no end of fill";
  EXPECT_TRUE(comparisons.empty());
}

TEST_F(BackfillTaskTest, SiblingDeltaRunWithoutASiblingPageSwitchesIntoTheNerveDelta) {
  host->siblings = {sibling};
  peers[sibling] = TaskSimPeer{};  // lacks the group
  start(r::DeltaWithSibling{50});
  EXPECT_EQ(run(), BackfillOutcome::Done);
  ASSERT_TRUE(task->nerve_delta());
  EXPECT_EQ(task->nerve_delta()->reason, "Switch-into");
  // Here the delta starts at 50 itself, the time the run was given: no row was brought that could
  // supply a newer bound.
  EXPECT_EQ(task->nerve_delta()->after, 50);
}

TEST_F(BackfillTaskTest, FillFromOneArchiveKeepsItsMarkUntilTheEndThenNotesTheGap) {
  host->nerves = {nerve};
  peers[nerve].timestamps = range(1, 8);
  std::optional<std::string> mark_while_running;
  // At 150 ms the first page has arrived and two more are to come, so the mark is read in the
  // middle of the fill.
  events.emplace(p2p::Instant{} + milliseconds(150),
                 [&] { mark_while_running = setting(fill_mark_key(group)); });
  start(r::FillFromScratch{});
  EXPECT_EQ(run(), BackfillOutcome::Done);
  EXPECT_EQ(local_count(), 8);
  // Without this check a fill that never wrote a mark would look the same as one that deleted it
  // at the end.
  ASSERT_TRUE(mark_while_running);
  EXPECT_EQ(mark_while_running->front(), '+') << "the fill's own mark: no sibling vouched";
  EXPECT_EQ(setting(fill_mark_key(group)), std::nullopt) << "deleted at the end";
  EXPECT_EQ(setting(gap_key(group) + ":" + nerve.to_base58()), "0");
  EXPECT_FALSE(task->nerve_delta()) << "one archive walked it all: no delta";
  EXPECT_EQ(log.lines_with("relleno completo: 8 en local de 8").size(), 1u);
}

TEST_F(BackfillTaskTest, FillFromTheNervesWaitsForTheForeground) {
  host->nerves = {nerve};
  peers[nerve].timestamps = range(1, 4);
  host->foreground = false;
  // The task isn't told of the change. It looks at intervals of 2 s, so the switch at 5 s takes
  // effect at 6 s, when the first page is asked for.
  events.emplace(p2p::Instant{} + seconds(5), [this] { host->foreground = true; });
  start(r::FillFromScratch{});
  EXPECT_EQ(run(), BackfillOutcome::Done);
  EXPECT_EQ(first_asked_at, p2p::Instant{} + seconds(6)) << "looked again at 2, 4 and 6 s";
  EXPECT_EQ(log.lines_with("app en segundo plano: el relleno espera a primer plano").size(), 1u);
  EXPECT_EQ(log.lines_with("app en primer plano: el relleno sigue").size(), 1u);
}

// A chat waiting for its preview whose source holds nothing of it has nothing to preview: its
// mark goes, or every opening of the chat would start a run that asks its peers again.
TEST_F(BackfillTaskTest, APreviewWithNothingToFetchDropsThePreviewMark) {
  host->nerves = {nerve};
  // The nerve is connected and answers with an empty page. It is an answer, not silence, that
  // shows there is nothing to preview.
  peers[nerve] = {};
  ASSERT_TRUE(set_config(store(), preview_mark_key(group), "1"));
  start(r::Preview{0});
  EXPECT_EQ(run(), BackfillOutcome::Done);
  EXPECT_EQ(log.lines_with("nada que bajar").size(), 1u);
  EXPECT_EQ(setting(preview_mark_key(group)), std::nullopt);
}

TEST_F(BackfillTaskTest, FillMarkFollowsTheWindowsDownFromTheTop) {
  constexpr std::int64_t kNow = 100 * 86'400;  // a first window of 30 days holds only the newest two
  host->nerves = {nerve};
  peers[nerve].timestamps = {1, 2, 3, 4, 5, 6, kNow - 100, kNow - 50};
  std::vector<std::int64_t> marks;
  // Samples the mark every 50 ms up to 9.95 s. Answers take 100 ms, so a value that lasts from one
  // page to the next is seen at least once.
  for (int tick = 1; tick < 200; ++tick) {
    events.emplace(p2p::Instant{} + milliseconds(50 * tick), [&] {
      if (auto mark = setting(fill_mark_key(group))) marks.push_back(*parse_i64_text(std::string_view(*mark)));
    });
  }
  HistoryLadderConfig window;
  // The eight rows exceed this total, and the test counts on the fill going down in windows
  // instead of taking the history whole.
  window.small_total = 4;
  start(r::FillFromScratch{}, window, kNow);
  EXPECT_EQ(run(), BackfillOutcome::Done);
  EXPECT_EQ(local_count(), 8);
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks.front(), kNow) << "nothing confirmed below the top yet";
  EXPECT_LT(marks.back(), marks.front()) << "lowered as windows completed";
  // Read from the back, the samples must be ascending; equal neighbours are fine, since the same
  // mark is sampled many times.
  EXPECT_TRUE(std::is_sorted(marks.rbegin(), marks.rend())) << "a mark never rises";
  EXPECT_EQ(setting(fill_mark_key(group)), std::nullopt);
}

TEST_F(BackfillTaskTest, WindowsASiblingCompletesVouchTheFillMarkAndMoveItsCutDown) {
  constexpr std::int64_t kNow = 100 * 86'400;  // the newest two in the first window, the rest far below
  sibling_and_nerve_hold({1, 2, 3, 4, 5, 6, kNow - 100, kNow - 50});
  std::vector<std::string> marks;
  for (int tick = 1; tick < 200; ++tick) {
    events.emplace(p2p::Instant{} + milliseconds(50 * tick), [&] {
      // Kept as raw text, unlike in the nerve-only case, because the leading '+' of an unvouched
      // mark is what the checks below look for.
      if (auto mark = setting(fill_mark_key(group))) marks.push_back(*mark);
    });
  }
  HistoryLadderConfig window;
  window.small_total = 4;
  start(r::FillFromScratch{}, window, kNow);
  EXPECT_EQ(run(), BackfillOutcome::Done);
  EXPECT_EQ(local_count(), 8);
  ASSERT_FALSE(marks.empty());
  // A sample that differs from the first shows that the mark moved. The next check then covers
  // every sample, not just the last.
  EXPECT_TRUE(std::any_of(marks.begin(), marks.end(), [&](const std::string& m) { return m != marks.front(); }))
      << "lowered as the sibling's windows completed";
  EXPECT_TRUE(std::none_of(marks.begin(), marks.end(), [](const std::string& m) { return m.starts_with('+'); }))
      << "every window the sibling completed vouches the mark";
  EXPECT_GE(log.lines_with("corte del hermano baja a ts=").size(), 1u) << "the cut note follows the window down";
}

TEST_F(BackfillTaskTest, FillFromASiblingsPageEndsWithTheNerveDeltaCheckingTheTop) {
  sibling_and_nerve_hold(range(1, 8));
  start(r::FillResumed{0});
  EXPECT_EQ(run(), BackfillOutcome::Done);
  // Resuming from floor 0 asks after -1, so that a row at time 0 would be included too.
  EXPECT_EQ(asked.front(), std::make_pair(sibling, std::int64_t{-1}));
  EXPECT_EQ(local_count(), 8);
  EXPECT_EQ(setting(fill_mark_key(group)), std::nullopt);
  ASSERT_TRUE(task->nerve_delta());
  EXPECT_EQ(task->nerve_delta()->reason, "Tras el hermano");
  EXPECT_EQ(task->nerve_delta()->after, 7) << "below the newest row the sibling brought";
  for (const auto& [peer, after] : asked) EXPECT_EQ(peer, sibling) << "the sibling gave every page";
  EXPECT_FALSE(registry->is_running(group));
  EXPECT_EQ(log.lines_with("corte del hermano anotado al empezar").size(), 1u);
  // The note is written at the start of the fill and goes when the local count reaches the
  // sibling's total, here 8 of 8.
  EXPECT_FALSE(read_cut_note(store(), group)) << "closed once the group holds the sibling's total";
}

TEST_F(BackfillTaskTest, SiblingThatGoesSilentDuringTheFillHandsTheRestToTheNerves) {
  sibling_and_nerve_hold(range(1, 8));
  // Two answers bring rows 1 to 6. The third request times out, and rows 7 and 8 are left for the
  // nerve.
  peers[sibling].answers_left = 2;
  start(r::FillResumed{0});
  EXPECT_EQ(run(), BackfillOutcome::Done);
  EXPECT_EQ(local_count(), 8);
  EXPECT_EQ(asked.at(2).first, sibling) << "asked a third time, then silent";
  EXPECT_EQ(asked.at(3).first, nerve);
  EXPECT_EQ(log.lines_with("hermano " + peer_short(sibling) + " sin respuesta → nerves desde ts=").size(), 1u);
  EXPECT_EQ(host->cuts_taken, 1) << "a silent sibling spends the opening's resume";
  // No flag can be read once the run has let go of the group.
  EXPECT_EQ(registry->run_flag(group), std::nullopt);
  ASSERT_TRUE(task->nerve_delta());
  EXPECT_EQ(task->nerve_delta()->reason, "Tras el hermano") << "what the sibling brought is still checked";
}

// A fill whose sibling still pages at the end compares with it "tras el pase".
TEST_F(BackfillTaskTest, FillComparesWithTheSiblingAfterThePassAndEndsByTheComparison) {
  struct Case {
    std::optional<ComparisonStop> code;
    BackfillOutcome outcome;
    int cuts_taken;
    std::string_view next_step;
  };
  // The first two cases end with the same summary text and differ in the resume spent, so the text
  // alone would not tell a confirmed end from a disconnection.
  const Case cases[] = {
      {std::nullopt, BackfillOutcome::Done, 0, "→ el delta a los nerves de después"},
      {ComparisonStop::Disconnected, BackfillOutcome::Done, 1, "→ el delta a los nerves de después"},
      {ComparisonStop::LeftGroup, BackfillOutcome::Stopped, 0, "→ el delta a los nerves de después y nada más"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code ? comparison_stop_text(*c.code) : "confirmed");
    // The confirmed case has no code and uses -1, which keeps its group id apart from the others.
    reset("grupo-" + std::to_string(c.code ? static_cast<int>(*c.code) : -1));
    host->siblings = {sibling};
    host->recon = {sibling};
    peers[sibling].timestamps = range(1, 2);
    // The sibling's first page is the whole history.
    comparer = [&c](const ComparisonWanted&) { return c.code ? stopped_with(*c.code) : ComparisonResult{}; };
    // Five rows fit in a page, so the two-row history arrives whole and the sibling is still
    // paging when the fill ends, which is when the comparison is asked for.
    page_rows = 5;
    // Counted beforehand because the log is shared by the cases: the second one finds the line of
    // the first already there, so just the increase by one is checked.
    const auto summaries = lines_ending(c.next_step);
    start(r::FillResumed{0});
    EXPECT_EQ(run(), c.outcome);
    ASSERT_EQ(comparisons.size(), 1u);
    EXPECT_EQ(comparisons[0].label, "tras el pase");
    EXPECT_EQ(host->cuts_taken, c.cuts_taken);
    EXPECT_EQ(lines_ending(c.next_step), summaries + 1);
  }
}

}  // namespace
}  // namespace corvetail::core
