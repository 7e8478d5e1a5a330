// Which connections of a peer are his returns, and the budget of his returns' lines, on the
// hand-driven clock.
#include "app/downloads/sources/holder_returns.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/history/history_settings.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Each case: the gaps between one peer's connections and which of them are returns.
TEST(HolderReturnsTable, AConnectionWithinTenSecondsOfHisLatestIsTheSameReturn) {
  struct Case {
    const char* name;
    std::vector<p2p::Duration> gaps;
    std::vector<bool> returns;
  };
  const std::vector<Case> cases = {
      {"a link up every second", {0s, 1s, 1s, 1s, 1s}, {true, false, false, false, false}},
      {"ten seconds or more apart", {0s, 10s, 11s, 300s}, {true, true, true, true}},
      {"just under ten seconds", {0s, 9999ms, 10s}, {true, false, true}},
      {"the span runs from his latest connection", {0s, 6s, 6s, 6s, 6s, 10s}, {true, false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p2p::ManualTimerSource clock;
    HolderReturns returns;
    const auto peer = p2p::PeerId::random();
    const auto other = p2p::PeerId::random();
    for (std::size_t at = 0; at < c.gaps.size(); ++at) {
      clock.advance(c.gaps[at]);
      EXPECT_EQ(returns.connected(peer, clock.now()), c.returns[at]) << "connection " << at;
    }
    EXPECT_TRUE(returns.connected(other, clock.now())) << "another peer's first connection";
  }
}

// A holder's return lines: 32 in 10 minutes, the rest told in one line of the next window;
// another holder's budget is his own.
TEST(HolderReturnsTable, TheLinesOfAHoldersReturnsShareThirtyTwoInTenMinutes) {
  p2p::ManualTimerSource clock;
  HolderReturns returns;
  const auto beto = p2p::PeerId::random();
  const auto carla = p2p::PeerId::random();
  p2p::testing::LogCapture log;
  int allowed = 0;
  for (int line = 0; line < 50; ++line) {
    if (returns.line(beto, clock.now())) ++allowed;
    clock.advance(1s);
  }
  EXPECT_EQ(allowed, kReturnLines);
  EXPECT_TRUE(returns.line(carla, clock.now()));
  clock.advance(10min);
  EXPECT_TRUE(returns.line(beto, clock.now()));
  EXPECT_EQ(log.lines_with("[FUENTES] 18 return of " + core::peer_short(beto) + " log lines left out").size(), 1u);
}

// A line about asking a holder is his return's for 30 s from it, and free of his budget before
// he came back (his first connection is none) and after those 30 s.
TEST(HolderReturnsTable, AnAskOfAHolderTakesFromHisBudgetForThirtySecondsFromHisReturn) {
  p2p::ManualTimerSource clock;
  HolderReturns returns;
  const auto beto = p2p::PeerId::random();
  const auto count_allowed = [&](int lines) {
    int allowed = 0;
    for (int line = 0; line < lines; ++line) allowed += returns.line_while_back(beto, clock.now()) ? 1 : 0;
    return allowed;
  };
  EXPECT_EQ(count_allowed(100), 100) << "never connected";
  ASSERT_TRUE(returns.connected(beto, clock.now()));
  EXPECT_EQ(count_allowed(100), 100) << "his first connection";
  clock.advance(1min);
  ASSERT_TRUE(returns.connected(beto, clock.now()));
  // His link comes again and again, 9 s apart: one return, from the first connection on.
  for (int again = 0; again < 3; ++again) {
    clock.advance(9s);
    ASSERT_FALSE(returns.connected(beto, clock.now()));
  }
  clock.advance(2s);
  EXPECT_EQ(count_allowed(100), kReturnLines) << "29 s after his return";
  clock.advance(1s);
  ASSERT_FALSE(returns.connected(beto, clock.now()));
  EXPECT_EQ(count_allowed(100), 100) << "30 s after it";
}

// Peers connect at will: at most 1024 are kept, the one heard of longest ago going first, so
// that his next connection counts as a return again.
TEST(HolderReturnsTable, KeepsAtMost1024HoldersTheLongestUnheardGoingFirst) {
  p2p::ManualTimerSource clock;
  HolderReturns returns;
  std::vector<p2p::PeerId> peers;
  for (std::size_t n = 0; n <= kReturnsKeptMax; ++n) {
    peers.push_back(p2p::PeerId::random());
    ASSERT_TRUE(returns.connected(peers.back(), clock.now()));
    clock.advance(1ms);
  }
  EXPECT_TRUE(returns.connected(peers[0], clock.now())) << "forgotten";
  EXPECT_FALSE(returns.connected(peers[2], clock.now())) << "kept";
}

}  // namespace
}  // namespace corvetail::app::downloads
