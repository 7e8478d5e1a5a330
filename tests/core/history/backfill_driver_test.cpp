#include "core/history/backfill_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <map>

#include "p2p/core/counting_waker.hpp"
#include "tests/core/history/fake_history_host.hpp"
#include "tests/core/history/test_peers.hpp"

namespace corvetail::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::nth_peer;

// A peer as the run sees it: what it holds and how it behaves when asked.
struct SimPeer {
  std::vector<std::int64_t> timestamps;  // sorted
  std::size_t page_rows = 3;
  /// MakesUpRows: every page is one row of its own making in second `timestamps.front()`, named
  /// anew each time, keyed and with more to come, while it counts `claims` rows.
  enum class Mode { Answers, Fails, Silent, Forges, Overstates, Repeats, MakesUpRows } mode = Mode::Answers;
  p2p::Duration delay = milliseconds(100);
  std::size_t answers_before_failing = SIZE_MAX;
  HistoryRequestError failure = HistoryRequestError::SendFailed;  // how its failures end
  /// Set: it serves the run as a server serves anyone it cannot prove a member ("otro"), and
  /// leaves the requests over that class's rate unanswered.
  std::shared_ptr<ServeLimiter> limiter{};
  /// It pages by row (its answers are keyed); each row is named by its place in `timestamps`.
  bool keyed = false;
  /// Requests it leaves unanswered before it answers one, as a server does while the asker is
  /// over its limits.
  std::size_t refuses_first = 0;
  std::int64_t claims = 0;          // MakesUpRows: the count it gives
  bool made_up_rows_store = false;  // MakesUpRows: each made-up row is stored as new
};

std::string sim_row_id(std::size_t place) {
  const auto digits = std::to_string(place);
  return "r" + std::string(6 - std::min<std::size_t>(6, digits.size()), '0') + digits;
}

// The host around the driver: it answers requests after each peer's delay, stores what pages
// bring, and moves a hand-driven clock to whatever comes next.
class SimulatedHost {
 public:
  SimulatedHost(std::map<std::uint32_t, SimPeer> peers, BackfillTimings timings = {})
      : SimulatedHost(std::move(peers), BackfillStart::single_pass("grupo-sim", -1), timings) {}
  SimulatedHost(std::map<std::uint32_t, SimPeer> peers, BackfillStart start, BackfillTimings timings = {})
      : peers_(std::move(peers)), driver_(std::move(start), timings) {
    for (const auto& [n, peer] : peers_) sources.push_back(nth_peer(n));
  }

  /// Runs until the driver ends or `limit` passes; returns the outcome.
  std::optional<BackfillOutcome> run(p2p::Duration limit = std::chrono::hours(1)) {
    const auto end = now + limit;
    for (int steps = 0; !driver_.outcome(); ++steps) {
      if (steps > 100'000) {
        ADD_FAILURE() << "the driver keeps asking to be woken without moving on";
        break;
      }
      ++polls;
      for (auto& request : driver_.poll(now, sources, holds_token)) ask(request);
      if (driver_.outcome()) break;
      auto next = driver_.next_deadline();
      if (!due_.empty() && (!next || due_.begin()->first <= *next)) next = due_.begin()->first;
      if (!next || *next > end) {
        now = end;
        break;
      }
      now = std::max(now, *next);
      deliver_due();
    }
    return driver_.outcome();
  }

  BackfillDriver& driver() { return driver_; }
  std::set<std::int64_t> stored;
  std::set<std::pair<std::int64_t, std::string>> stored_rows;  // of the peers that page by row
  std::vector<p2p::PeerId> sources;
  std::vector<std::pair<p2p::PeerId, std::int64_t>> asked;
  bool holds_token = true;
  std::size_t polls = 0;
  p2p::Instant now{};
  /// What every page says the group holds here; none: the rows stored in this run.
  std::optional<std::uint64_t> local_count;

 private:
  void ask(const PageRequest& request) {
    asked.emplace_back(request.peer, request.after);
    std::uint32_t n = 0;
    for (const auto& [k, peer] : peers_) {
      if (nth_peer(k) == request.peer) n = k;
    }
    const SimPeer& peer = peers_.at(n);
    if (peer.mode == SimPeer::Mode::Silent) return;
    const bool refuses = asks_[n]++ < peer.refuses_first;
    const bool fails = peer.mode == SimPeer::Mode::Fails || answered_[n]++ >= peer.answers_before_failing;
    const bool over_rate =
        peer.limiter && std::holds_alternative<ServeRefusal>(peer.limiter->try_admit(nth_peer(0), RequesterClass::Otro,
                                                                                     false, now));
    due_.emplace(now + peer.delay, [this, request, &peer, fails, over_rate, refuses] {
      if (over_rate || refuses) return driver_.on_failure(request.id, HistoryRequestError::Unanswered, now);
      if (fails) {
        return driver_.on_failure(request.id, peer.failure, now);
      }
      HistoryPageAnswer answer;
      answer.total = static_cast<std::int64_t>(peer.timestamps.size());
      if (peer.mode == SimPeer::Mode::MakesUpRows) {
        answer.timestamps = {peer.timestamps.front()};
        answer.last_row = "inventada-" + std::to_string(made_up_++);
        answer.more = true;
        answer.total = peer.claims;
        answer.saved_rows = peer.made_up_rows_store ? 1 : 0;
        answer.local_count = local_count.value_or(stored.size());
        return driver_.on_page(request.id, answer, now);
      }
      if (peer.keyed) return driver_.on_page(request.id, keyed_page(peer, request), now);
      const auto after = peer.mode == SimPeer::Mode::Repeats ? std::int64_t{-1} : request.after;
      for (auto ts : peer.timestamps) {
        if (ts > after && answer.timestamps.size() < peer.page_rows) answer.timestamps.push_back(ts);
      }
      answer.more = !answer.timestamps.empty() && answer.timestamps.back() < peer.timestamps.back();
      if (peer.mode == SimPeer::Mode::Forges || peer.mode == SimPeer::Mode::Overstates) {
        answer.unsaved_rows = static_cast<std::uint32_t>(answer.timestamps.size());
        answer.total = 1'000'000;
      } else {
        for (auto ts : answer.timestamps) answer.saved_rows += stored.insert(ts).second ? 1 : 0;
      }
      answer.local_count = local_count.value_or(stored.size());
      driver_.on_page(request.id, answer, now);
    });
  }

  // Rows after the asked row within the asked second, then the later seconds.
  HistoryPageAnswer keyed_page(const SimPeer& peer, const PageRequest& request) {
    HistoryPageAnswer answer;
    answer.total = static_cast<std::int64_t>(peer.timestamps.size());
    std::size_t last = 0;
    for (std::size_t i = 0; i < peer.timestamps.size() && answer.timestamps.size() < peer.page_rows; ++i) {
      const auto ts = peer.timestamps[i];
      const bool past = ts > request.after || (ts == request.after && request.after_row && sim_row_id(i) > *request.after_row);
      if (!past) continue;
      answer.timestamps.push_back(ts);
      answer.saved_rows += stored_rows.emplace(ts, sim_row_id(i)).second ? 1 : 0;
      stored.insert(ts);
      last = i;
    }
    if (!answer.timestamps.empty()) {
      answer.last_row = sim_row_id(last);
      answer.last_second_count = static_cast<std::uint64_t>(std::count_if(
          stored_rows.begin(), stored_rows.end(), [&](const auto& row) { return row.first == answer.timestamps.back(); }));
    }
    answer.more = !answer.timestamps.empty() && last + 1 < peer.timestamps.size();
    answer.local_count = local_count.value_or(stored_rows.size());
    return answer;
  }

  void deliver_due() {
    while (!due_.empty() && due_.begin()->first <= now) {
      auto job = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      job();
    }
  }

  std::map<std::uint32_t, SimPeer> peers_;
  std::map<std::uint32_t, std::size_t> answered_;
  std::map<std::uint32_t, std::size_t> asks_;
  std::size_t made_up_ = 0;
  BackfillDriver driver_;
  std::multimap<p2p::Instant, std::function<void()>> due_;
};

std::vector<std::int64_t> times(std::int64_t from, std::int64_t count) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = 0; i < count; ++i) out.push_back(from + i);
  return out;
}

std::set<std::int64_t> as_set(const std::vector<std::int64_t>& v) { return {v.begin(), v.end()}; }

TEST(BackfillDriver, FillsEverythingFromThePrincipalPageByPage) {
  SimulatedHost host({{1, {times(100, 5)}}, {2, {times(100, 10)}}});
  EXPECT_EQ(host.run(), BackfillOutcome::Done);
  EXPECT_EQ(host.stored, as_set(times(100, 10)));
  EXPECT_EQ(host.driver().progress().principal, std::optional(nth_peer(2)));
  // After the first contact only the principal is asked, each page after the last one's newest - 1.
  const std::vector<std::pair<p2p::PeerId, std::int64_t>> expected = {
      {nth_peer(1), -1}, {nth_peer(2), -1}, {nth_peer(2), 101},
      {nth_peer(2), 103}, {nth_peer(2), 105}, {nth_peer(2), 107}};
  EXPECT_EQ(host.asked, expected);
}

TEST(BackfillDriver, EqualTotalsGoToTheSourceListedFirst) {
  SimulatedHost host({{1, {times(100, 4)}}, {2, {times(100, 4)}}});
  host.run();
  EXPECT_EQ(host.driver().progress().principal, std::optional(nth_peer(1)));
}

TEST(BackfillDriver, SlowSourceGetsTheGraceAfterTheFirstUsefulAnswerOnly) {
  SimPeer quick{times(100, 2)};
  SimPeer slow{times(100, 8)};
  slow.delay = seconds(3);
  SimulatedHost host({{1, quick}, {2, slow}});
  host.run(milliseconds(2099));
  EXPECT_EQ(host.driver().progress().principal, std::nullopt) << "still within the 2 s grace";
  host.run(milliseconds(2));
  EXPECT_EQ(host.driver().progress().principal, std::optional(nth_peer(1)));
}

// Peers by how well they are known to hold the group (0 an own device, 1 a member, 4 one on the
// topic): a copy-holder that answers first neither starts the grace nor leads while a member may
// still answer, and a run does not end on a source whose total falls short of this node's own
// count or of what another source of the same or better standing said it holds.
TEST(BackfillDriver, StandingChoosesThePrincipalAndAShortTotalIsNoEnd) {
  struct Case {
    const char* name;
    std::map<std::uint32_t, std::uint8_t> standing;  // none: all alike
    std::map<std::uint32_t, SimPeer> peers;
    std::uint64_t local_count;
    std::uint32_t principal;
    std::size_t stored;
  };
  SimPeer copy{times(100, 12)};
  SimPeer member{times(100, 20)};
  member.delay = seconds(3);
  SimPeer late = member;
  late.delay = seconds(30);
  SimPeer bigger_copy{times(100, 25)};
  SimPeer refusing = member;
  refusing.mode = SimPeer::Mode::Fails;
  const Case cases[] = {
      {"a member slower than the grace still leads", {{1, 4}, {2, 1}}, {{1, copy}, {2, member}}, 0, 2, 20},
      {"a member leads over a copy that claims more", {{1, 4}, {2, 1}}, {{1, bigger_copy}, {2, member}}, 0, 2, 20},
      {"a member that refuses: the copy is all there is", {{1, 4}, {2, 1}}, {{1, copy}, {2, refusing}}, 0, 1, 12},
      {"alike: the quick copy leads, then the later answer that said more takes over", {}, {{1, copy}, {2, member}},
       0, 2, 20},
      {"a total below this node's own count is no end while another source is left", {{1, 4}, {2, 4}},
       {{1, copy}, {2, late}}, 15, 2, 20},
      {"below its own count with nobody else: the run ends", {}, {{1, copy}}, 15, 1, 12},
  };
  for (const auto& c : cases) {
    auto start = BackfillStart::single_pass("grupo-sim", -1);
    start.local_count = c.local_count;
    if (!c.standing.empty()) {
      start.standing = [standing = c.standing](const p2p::PeerId& peer) {
        for (const auto& [n, rank] : standing) {
          if (nth_peer(n) == peer) return rank;
        }
        return std::uint8_t{5};
      };
    }
    SimulatedHost host(c.peers, std::move(start));
    EXPECT_EQ(host.run(), BackfillOutcome::Done) << c.name;
    EXPECT_EQ(host.driver().progress().principal, std::optional(nth_peer(c.principal))) << c.name;
    EXPECT_EQ(host.stored.size(), c.stored) << c.name;
  }
}

TEST(BackfillDriver, EmptyAnswerStartsNoGraceAndNothingToFetchEndsDone) {
  SimPeer empty{};
  SimPeer slow{times(100, 3)};
  slow.delay = seconds(10);
  SimulatedHost host({{1, empty}, {2, slow}});
  EXPECT_EQ(host.run(), BackfillOutcome::Done);
  EXPECT_EQ(host.driver().progress().principal, std::optional(nth_peer(2)));
  EXPECT_EQ(host.stored, as_set(times(100, 3)));

  SimulatedHost nothing({{1, empty}});
  EXPECT_EQ(nothing.run(), BackfillOutcome::Done);
  EXPECT_TRUE(nothing.stored.empty());
}

TEST(BackfillDriver, NoSourceLooksAgainEveryIdleRecheck) {
  SimulatedHost host({{1, {times(100, 2)}}});
  const auto sources = host.sources;
  host.sources.clear();
  host.run(milliseconds(2999));
  EXPECT_TRUE(host.asked.empty());
  host.sources = sources;
  host.run(milliseconds(1));
  ASSERT_EQ(host.asked.size(), 1u) << "asked at the 3 s recheck";
  EXPECT_EQ(host.run(), BackfillOutcome::Done);
}

TEST(BackfillDriver, FailuresInARowEndTheRunAtTheLimit) {
  struct Case {
    const char* name;
    SimPeer::Mode mode;
    std::uint32_t limit;
    std::size_t asks;
  };
  const Case cases[] = {
      {"failing source, default limit", SimPeer::Mode::Fails, 3, 3},
      {"limit 0 counts as 1", SimPeer::Mode::Fails, 0, 1},
      {"silent source runs into the asker's deadline", SimPeer::Mode::Silent, 3, 3},
      {"forged pages", SimPeer::Mode::Forges, 3, 3},
  };
  for (const auto& c : cases) {
    BackfillTimings timings;
    timings.max_unanswered_tries = c.limit;
    SimPeer peer{times(100, 5)};
    peer.mode = c.mode;
    SimulatedHost host({{1, peer}}, timings);
    EXPECT_EQ(host.run(), BackfillOutcome::Failed) << c.name;
    EXPECT_EQ(host.asked.size(), c.asks) << c.name;
    EXPECT_EQ(host.driver().progress().failures, std::max<std::uint32_t>(1, c.limit)) << c.name;
  }
}

TEST(BackfillDriver, ForgedOrFailingPrincipalIsLeftOutAndTheFillEndsFromTheOther) {
  for (auto mode : {SimPeer::Mode::Overstates, SimPeer::Mode::Fails}) {
    SimPeer bad{times(100, 20)};
    bad.mode = mode;
    SimulatedHost host({{1, bad}, {2, {times(100, 7)}}});
    EXPECT_EQ(host.run(), BackfillOutcome::Done);
    EXPECT_EQ(host.stored, as_set(times(100, 7)));
    EXPECT_EQ(host.driver().progress().principal, std::optional(nth_peer(2)));
  }
}

TEST(BackfillDriver, SecondThatFillsAWholePageIsSkippedAndReported) {
  SimPeer crowded{std::vector<std::int64_t>(10, 500)};  // ten rows in one second, pages of three
  crowded.timestamps.push_back(501);
  SimulatedHost host({{1, crowded}});
  EXPECT_EQ(host.run(), BackfillOutcome::Done);
  EXPECT_EQ(host.driver().progress().saturated_seconds, std::vector<std::int64_t>{500});
  EXPECT_EQ(host.stored, (std::set<std::int64_t>{500, 501}));
}

TEST(BackfillDriver, PageThatCannotMoveTheCursorIsAFailure) {
  // A source that answers rows older than asked keeps the cursor where it is.
  SimPeer stuck{times(100, 6)};
  stuck.mode = SimPeer::Mode::Repeats;
  SimulatedHost host({{1, stuck}});
  EXPECT_EQ(host.run(), BackfillOutcome::Failed);
  EXPECT_EQ(host.driver().progress().failures, 3u);
}

TEST(BackfillDriver, LosingTheTokenStopsWithoutAnotherRequest) {
  SimulatedHost host({{1, {times(100, 30)}}});
  host.run(seconds(1));
  const auto asked = host.asked.size();
  host.holds_token = false;
  EXPECT_EQ(host.run(), BackfillOutcome::Stopped);
  EXPECT_EQ(host.asked.size(), asked);
}

TEST(BackfillDriver, PagesArePausedApart) {
  SimulatedHost host({{1, {times(100, 9)}}});
  host.run(milliseconds(100));  // the first page is in
  EXPECT_EQ(host.asked.size(), 1u);
  host.run(milliseconds(499));
  EXPECT_EQ(host.asked.size(), 1u);
  host.run(milliseconds(1));
  EXPECT_EQ(host.asked.size(), 2u);
}

constexpr std::int64_t kProbe = std::numeric_limits<std::int64_t>::max();

// A small ladder: 199 messages every 5 s up to a top of 1000; windows aim at 20 messages.
BackfillStart ladder_start(BackfillReason reason) {
  BackfillStart start;
  start.group_id = "grupo-sim";
  start.reason = reason;
  start.started_at = 1000;
  start.window = HistoryLadderConfig{10, 20, 10, 10'000, 1000, 2000, 4, 16};
  start.newest_local = 700;
  return start;
}

std::vector<std::int64_t> every_five() {
  std::vector<std::int64_t> out;
  for (std::int64_t t = 5; t < 1000; t += 5) out.push_back(t);
  return out;
}

TEST(BackfillDriver, FillFromScratchProbesThenClimbsDownWindowByWindow) {
  SimPeer peer{every_five()};
  peer.page_rows = 30;
  SimulatedHost host({{1, peer}}, ladder_start(backfill_reason::FillFromScratch{}));
  EXPECT_EQ(host.run(), BackfillOutcome::Done);
  EXPECT_EQ(host.stored, as_set(every_five()));
  ASSERT_GE(host.asked.size(), 4u);
  EXPECT_EQ(host.asked[0].second, kProbe) << "the first contact only learns the total";
  // 199 messages over 1000 s: the first window is 100 s wide, the next 4 times that (it was dense).
  EXPECT_EQ(host.asked[1].second, 899);
  EXPECT_EQ(host.asked[2].second, 499);
  EXPECT_EQ(host.asked[3].second, 644) << "within a window pages go up, the last second asked again";
  EXPECT_EQ(std::count(host.asked.begin(), host.asked.end(), std::pair{nth_peer(1), std::int64_t{-1}}), 1)
      << "the last window reaches down to the beginning";
  EXPECT_EQ(host.driver().progress().windows, 2u);
}

TEST(BackfillDriver, EachReasonStartsFromItsOwnCursor) {
  namespace r = backfill_reason;
  struct Case {
    const char* name;
    BackfillReason reason;
    std::int64_t first_after;
  };
  const Case cases[] = {
      {"from scratch", r::FillFromScratch{}, kProbe},
      {"resumed: from the newest local message", r::FillResumed{300}, 699},
      {"preview", r::Preview{0}, kProbe},
      {"opening: from the newest message when opened", r::EnterGroup{3, 0, 400}, 399},
      {"opening of an empty group", r::EnterGroup{3, 0, 0}, -1},
  };
  for (const auto& c : cases) {
    SimulatedHost host({{1, {every_five()}}}, ladder_start(c.reason));
    host.run(milliseconds(1));
    ASSERT_EQ(host.asked.size(), 1u) << c.name;
    EXPECT_EQ(host.asked[0].second, c.first_after) << c.name;
    EXPECT_FALSE(host.driver().nerve_delta()) << c.name;
  }
}

TEST(BackfillDriver, RunsForASiblingHandOverToTheNervesWithoutAsking) {
  namespace r = backfill_reason;
  for (const auto& [reason, after] : {std::pair<BackfillReason, std::int64_t>{r::DeltaWithSibling{400}, 400},
                                      {r::ResumeSiblingCut{200}, 700}}) {
    SimulatedHost host({{1, {every_five()}}}, ladder_start(reason));
    EXPECT_EQ(host.run(), BackfillOutcome::Done);
    EXPECT_TRUE(host.asked.empty());
    ASSERT_TRUE(host.driver().nerve_delta());
    EXPECT_EQ(host.driver().nerve_delta()->after, after);
    EXPECT_EQ(host.driver().nerve_delta()->reason, "Switch-into");
  }
}

TEST(BackfillDriver, PreviewFetchesItsFirstWindowOnly) {
  SimPeer peer{every_five()};
  peer.page_rows = 30;
  SimulatedHost host({{1, peer}}, ladder_start(backfill_reason::Preview{500}));
  EXPECT_EQ(host.run(), BackfillOutcome::Previewed);
  std::set<std::int64_t> from_cursor;
  for (auto t : every_five()) {
    if (t >= 500) from_cursor.insert(t);
  }
  EXPECT_EQ(host.stored, from_cursor);

  SimulatedHost nobody({{1, peer}}, ladder_start(backfill_reason::Preview{500}));
  nobody.sources.clear();
  EXPECT_EQ(nobody.run(), BackfillOutcome::NoSource) << "a preview does not wait for a source";
}

TEST(BackfillDriver, FailedSourceHandsThePagingToTheNextOneFromTheSameCursor) {
  SimPeer first{times(100, 12)};
  first.answers_before_failing = 2;  // the first contact and one page
  SimulatedHost host({{1, first}, {2, {times(100, 12)}}, {3, {times(100, 12)}}});
  EXPECT_EQ(host.run(), BackfillOutcome::Done);
  EXPECT_EQ(host.stored, as_set(times(100, 12)));
  // Contact (1, 2, 3 at -1), page of 1 at 101, failed page of 1 at 103, then 2 goes on from 103.
  ASSERT_GE(host.asked.size(), 6u);
  EXPECT_EQ(host.asked[4], std::pair(nth_peer(1), std::int64_t{103}));
  EXPECT_EQ(host.asked[5], std::pair(nth_peer(2), std::int64_t{103}));
  EXPECT_EQ(host.driver().progress().failures, 0u) << "a page that advances resets the count";
}

// A member's server that cannot prove this node a member serves it 12 pages a minute and leaves
// the 13th unanswered. The run waits for the member's next minute on the same page instead of
// handing the fill to a copy-holder; a member that leaves three in a row unanswered is given up.
TEST(BackfillDriver, APageLeftUnansweredForNowWaitsForTheSameSource) {
  struct Case {
    const char* name;
    SimPeer member;
    bool copy_pages;  // the copy is asked for pages after the first contact
    std::optional<std::size_t> member_asked;
    std::int64_t at_least_seconds;
  };
  SimPeer rated{times(1000, 7300)};
  rated.page_rows = 500;
  rated.limiter = ServeLimiter::create(&page_policy);
  SimPeer closing{times(1000, 7300)};
  closing.page_rows = 500;
  closing.answers_before_failing = 3;  // the first contact and two pages
  closing.failure = HistoryRequestError::Unanswered;
  const Case cases[] = {
      {"over its rate: paused for its minute, every row from the member", rated, false, std::nullopt, 60},
      // The contact, two pages, then the third page three times: two pauses, and it is given up.
      {"never answering again: three asks, then the copy goes on", closing, true, 1 + 2 + 3, 120},
  };
  for (const auto& c : cases) {
    SimPeer copy{times(1000, 7300)};
    copy.page_rows = 500;
    auto start = BackfillStart::single_pass("grupo-sim", -1);
    start.standing = [](const p2p::PeerId& peer) { return peer == nth_peer(1) ? std::uint8_t{1} : std::uint8_t{4}; };
    SimulatedHost host({{1, c.member}, {2, copy}}, std::move(start));
    const auto began = host.now;
    EXPECT_EQ(host.run(), BackfillOutcome::Done) << c.name;
    EXPECT_EQ(host.stored, as_set(times(1000, 7300))) << c.name;
    const auto asked_of = [&](std::uint32_t n) {
      return static_cast<std::size_t>(std::count_if(host.asked.begin(), host.asked.end(),
                                                    [&](const auto& asked) { return asked.first == nth_peer(n); }));
    };
    EXPECT_EQ(asked_of(2) > 1, c.copy_pages) << c.name;
    if (c.member_asked) {
      EXPECT_EQ(asked_of(1), *c.member_asked) << c.name;
    }
    const auto took = std::chrono::duration_cast<seconds>(host.now - began).count();
    EXPECT_GE(took, c.at_least_seconds) << c.name;
    EXPECT_LT(took, c.at_least_seconds + 60) << c.name << ": no pause longer than the server's minute";
  }
}

// A request left unanswered is the server's "not now": it is asked again after the server's
// minute, at first contact too, and an empty answer from another source is no end meanwhile;
// the third in a row from a source gives it up, and a run with no other source ends there.
TEST(BackfillDriver, UnansweredRequestsAreWaitedOutThreeTimesInARow) {
  struct Case {
    const char* name;
    std::map<std::uint32_t, SimPeer> peers;
    BackfillOutcome outcome;
    std::size_t asks_of_first;  // of the peer listed first
    std::size_t stored;
    std::int64_t at_least_seconds;
  };
  SimPeer twice{times(100, 5)};
  twice.refuses_first = 2;
  SimPeer once{times(100, 5)};
  once.refuses_first = 1;
  SimPeer never{times(100, 5)};
  never.refuses_first = SIZE_MAX;
  SimPeer silent_later{times(100, 12)};
  silent_later.answers_before_failing = 3;  // the first contact and two pages
  silent_later.failure = HistoryRequestError::Unanswered;
  const Case cases[] = {
      {"a first contact refused twice, then the fill", {{1, twice}}, BackfillOutcome::Done, 3 + 1, 5, 120},
      {"an empty answer is no end while another source refused", {{1, SimPeer{}}, {2, once}}, BackfillOutcome::Done, 2,
       5, 60},
      {"a source that never answers: three asks, then the run ends", {{1, never}}, BackfillOutcome::Failed, 3, 0, 120},
      {"silent in the middle of the fill: its page three times, then the run ends", {{1, silent_later}},
       BackfillOutcome::Failed, 1 + 2 + 3, 7, 120},
  };
  for (const auto& c : cases) {
    SimulatedHost host(c.peers);
    EXPECT_EQ(host.run(), c.outcome) << c.name;
    const auto asks = std::count_if(host.asked.begin(), host.asked.end(),
                                    [](const auto& asked) { return asked.first == nth_peer(1); });
    EXPECT_EQ(static_cast<std::size_t>(asks), c.asks_of_first) << c.name;
    EXPECT_EQ(host.stored.size(), c.stored) << c.name;
    const auto took = std::chrono::duration_cast<seconds>(host.now - p2p::Instant{}).count();
    EXPECT_GE(took, c.at_least_seconds) << c.name;
    EXPECT_LT(took, c.at_least_seconds + 60) << c.name << ": no pause longer than the server's minute";
    std::cout << c.name << ": " << asks << " asks of the first source in " << took << " s\n";
  }
}

// The node's other asks of the group count in the same streaks: a source they gave up is asked
// nothing more by a run that was paging from it, and the next source goes on from the cursor.
TEST(BackfillDriver, ASourceGivenUpByAnotherAskOfTheGroupIsNotAskedAgain) {
  auto start = BackfillStart::single_pass("grupo-sim", -1);
  const auto streaks = std::make_shared<RefusalStreaks>();
  start.refusals = streaks;
  SimulatedHost host({{1, {times(100, 12)}}, {2, {times(100, 12)}}}, start);
  host.run(milliseconds(700));
  const auto asks_of_first = [&] {
    return std::count_if(host.asked.begin(), host.asked.end(), [](const auto& asked) { return asked.first == nth_peer(1); });
  };
  const auto before = asks_of_first();
  ASSERT_GE(before, 2) << "the first contact and a page";
  for (std::uint32_t i = 0; i < kMaxRefusals; ++i) (void)streaks->unanswered("grupo-sim", nth_peer(1));
  EXPECT_EQ(host.run(), BackfillOutcome::Done);
  EXPECT_EQ(asks_of_first(), before);
  EXPECT_EQ(host.stored, as_set(times(100, 12)));
}

// A source that pages by row and keeps the cursor inside one second: it answers every page with
// a row of that second it made up, keyed and with more to come. Once the second has brought more
// rows than the source counts, or two pages in a row within it stored nothing new, the rest of it
// is skipped and reported; a source that still answers from that second then fails like any that
// does not move on. An honest second fuller than a page is still read whole, row by row, also when
// this node took its first pages' worth from live delivery: those pages store nothing new.
TEST(BackfillDriver, ASourceKeepingTheCursorInOneSecondIsLeftBehindIt) {
  struct Case {
    const char* name;
    SimPeer peer;
    std::optional<BackfillOutcome> outcome;
    std::vector<std::int64_t> saturated;
    std::size_t at_most_asks;
  };
  SimPeer storing_nothing{{500}};
  storing_nothing.mode = SimPeer::Mode::MakesUpRows;
  storing_nothing.claims = 1'000'000;
  SimPeer past_its_count = storing_nothing;
  past_its_count.claims = 5;
  past_its_count.made_up_rows_store = true;
  SimPeer honest{std::vector<std::int64_t>(10, 500)};
  honest.timestamps.push_back(501);
  honest.keyed = true;
  const Case cases[] = {
      {"made-up rows that store nothing, a million counted", storing_nothing, BackfillOutcome::Failed, {500}, 10},
      {"new rows past the source's own count", past_its_count, BackfillOutcome::Failed, {500}, 12},
      {"an honest second fuller than a page", honest, BackfillOutcome::Done, {}, 5},
  };
  for (const auto& c : cases) {
    SimulatedHost host({{1, c.peer}});
    EXPECT_EQ(host.run(std::chrono::hours(1)), c.outcome) << c.name;
    EXPECT_EQ(host.driver().progress().saturated_seconds, c.saturated) << c.name;
    EXPECT_LE(host.asked.size(), c.at_most_asks) << c.name;
    std::cout << c.name << ": " << host.asked.size() << " pages asked, " << host.polls << " polls\n";
  }
  SimulatedHost honest_host({{1, honest}});
  honest_host.run();
  EXPECT_EQ(honest_host.stored_rows.size(), 11u) << "every row of the full second, and the one after";
  SimulatedHost live_host({{1, honest}});
  for (std::size_t i = 0; i < 9; ++i) live_host.stored_rows.emplace(500, sim_row_id(i));
  EXPECT_EQ(live_host.run(), BackfillOutcome::Done);
  EXPECT_EQ(live_host.stored_rows.size(), 11u) << "the rest of the second, after three pages of rows held already";
}

TEST(BackfillDriver, TellsTheHostOfEverySourceAskedAnsweringOrFailing) {
  auto events = std::make_shared<testing::FakeHistoryHost>();
  auto start = BackfillStart::single_pass("grupo-sim", -1);
  start.host = events;
  SimPeer failing{times(100, 7)};
  failing.mode = SimPeer::Mode::Fails;
  SimulatedHost host({{1, failing}, {2, {times(100, 7)}}}, start);
  EXPECT_EQ(host.run(), BackfillOutcome::Done);
  using Kind = SourceEvent::Kind;
  const auto count = [&](std::uint32_t n, Kind kind) {
    return std::count(events->source_events.begin(), events->source_events.end(), std::pair(nth_peer(n), kind));
  };
  const auto asked_of = [&](std::uint32_t n) {
    return std::count_if(host.asked.begin(), host.asked.end(), [&](const auto& a) { return a.first == nth_peer(n); });
  };
  EXPECT_EQ(count(1, Kind::Asked), 1) << "the failed source is asked at first contact only";
  EXPECT_EQ(count(1, Kind::Failed), 1);
  EXPECT_EQ(count(1, Kind::Answered), 0);
  EXPECT_EQ(count(2, Kind::Asked), asked_of(2));
  EXPECT_EQ(count(2, Kind::Answered), asked_of(2));
  EXPECT_EQ(count(2, Kind::Failed), 0);
  EXPECT_GE(asked_of(2), 3);
}

// The run's group claimed in a registry, whose scroll pushes the run waits for.
struct ScrollRegistry {
  std::shared_ptr<BackfillRegistry> registry = std::make_shared<BackfillRegistry>();
  std::uint64_t token = registry->claim("grupo-sim", RunKind::Fill).value();
  p2p::CountingWaker waker;
  void hand_to(BackfillDriver& driver) { driver.wait_for_scroll_pushes({registry, token, waker.waker(), seconds(5)}); }
};

// On a metered network the fill waits at a window boundary once the group holds a window's
// worth of messages (300, the ladder's `per_window`); one message fewer and it goes on.
TEST(BackfillDriver, OnAMeteredNetworkAWindowWaitsFromAWindowsWorthOfLocalMessages) {
  for (const auto& [held, waits] : {std::pair<std::uint64_t, bool>{299, false}, {300, true}}) {
    SCOPED_TRACE(held);
    auto network = std::make_shared<testing::FakeHistoryHost>();
    network->metered = true;
    auto start = ladder_start(backfill_reason::FillFromScratch{});
    start.window.per_window = 300;
    start.host = network;
    SimPeer peer{times(1, 999)};  // a message a second up to the top
    peer.page_rows = 100;
    SimulatedHost host({{1, peer}}, start);
    host.local_count = held;
    ScrollRegistry scroll;
    scroll.hand_to(host.driver());
    const auto outcome = host.run();
    EXPECT_GE(host.driver().progress().windows, 1u) << "the first window was left behind";
    if (waits) {
      EXPECT_FALSE(outcome) << "no push came: the next window waits";
      EXPECT_LT(host.stored.size(), 999u);
    } else {
      EXPECT_EQ(outcome, BackfillOutcome::Done);
      EXPECT_EQ(host.stored, as_set(times(1, 999)));
    }
  }
}

// A push the user made while the network was not metered asked for nothing the run still owes:
// the next boundary drops it, so a later boundary on a metered network waits for a push of its own.
TEST(BackfillDriver, APushMadeWhileUnmeteredIsDroppedAtTheNextWindow) {
  auto network = std::make_shared<testing::FakeHistoryHost>();
  auto start = ladder_start(backfill_reason::FillFromScratch{});
  start.host = network;
  SimPeer peer{every_five()};
  peer.page_rows = 30;
  SimulatedHost host({{1, peer}}, start);
  ScrollRegistry scroll;
  scroll.hand_to(host.driver());
  ASSERT_TRUE(scroll.registry->push_scroll("grupo-sim"));
  while (host.driver().progress().windows == 0 && !host.driver().outcome()) host.run(milliseconds(1));
  ASSERT_EQ(host.driver().progress().windows, 1u) << "the first boundary, passed unmetered";

  network->metered = true;
  EXPECT_FALSE(host.run()) << "the push from before released the second window";
  EXPECT_EQ(host.driver().progress().windows, 2u);
  const auto asked = host.asked.size();
  ASSERT_TRUE(scroll.registry->push_scroll("grupo-sim"));
  EXPECT_EQ(host.run(), BackfillOutcome::Done) << "a push of its own lets the last window in";
  EXPECT_GT(host.asked.size(), asked);
}

TEST(BackfillOutcome, NamesReadAsPrinted) {
  EXPECT_EQ(backfill_outcome_name(BackfillOutcome::Previewed), "Previewed");
  EXPECT_EQ(backfill_outcome_name(BackfillOutcome::NoSource), "NoSource");
}

TEST(HistoryRequestError, EachKindPrintsItsText) {
  EXPECT_EQ(history_request_error_text(HistoryRequestError::SendFailed),
            "la petición de historial falló (sin conexión o fallo de salida)");
  EXPECT_EQ(history_request_error_text(HistoryRequestError::AskerDeadline),
            "la respuesta de historial no llegó en el plazo de quien la pidió");
  EXPECT_EQ(history_request_error_text(HistoryRequestError::Unanswered),
            "el par cerró la petición de historial sin contestar (sus límites o su red medida)");
}

}  // namespace
}  // namespace corvetail::core
