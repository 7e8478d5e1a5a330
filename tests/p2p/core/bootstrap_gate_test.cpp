/*
 * Checks when a gate calls for a bootstrap, given the table size, the lowest size noted since the
 * last one and the time since then. Instants are offsets from a fixed t0 passed in by the tests,
 * so nothing waits on a real clock.
 */
#include "p2p/core/bootstrap_gate.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(BootstrapGate, AnswersByTableSizeAndTimeSinceTheLastBootstrap) {
  const Instant t0{};
  struct Case {
    const char* title;
    std::uint64_t lowest;  // after the last bootstrap
    bool bootstrapped_before;
    std::uint64_t n;
    Instant::duration elapsed;
    bool expected;
  };
  // With a mark of 5, size 6 is growth and is due after 60 s, while 5 or 4 must wait 1800 s. Both
  // limits are inclusive.
  const Case cases[] = {
      {"empty table, first time", 0, false, 0, seconds(0), false},
      {"empty table, long after", 5, true, 0, seconds(5000), false},
      {"never bootstrapped", 5, false, 1, seconds(0), true},
      {"same size, 1799 s", 5, true, 5, seconds(1799), false},
      {"same size, 1799.9 s", 5, true, 5, seconds(1799) + milliseconds(900), false},
      {"same size, 1800 s", 5, true, 5, seconds(1800), true},
      {"grown, 59 s", 5, true, 6, seconds(59), false},
      {"grown, 60 s", 5, true, 6, seconds(60), true},
      {"shrunk, 60 s", 5, true, 4, seconds(60), false},
      {"shrunk, 1800 s", 5, true, 4, seconds(1800), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    BootstrapGate gate;
    if (c.bootstrapped_before) gate.bootstrapped(c.lowest, t0);
    EXPECT_EQ(gate.should_bootstrap(c.n, t0 + c.elapsed), c.expected);
  }
}

TEST(BootstrapGate, EmptyTableLowersTheMarkSoTheFirstPeerCountsAsGrowth) {
  const Instant t0{};
  BootstrapGate gate;
  gate.bootstrapped(3, t0);
  // Asking is not a pure query: size 0 lowers the mark from 3 to 0. One peer then exceeds it and
  // is due at 60 s.
  EXPECT_FALSE(gate.should_bootstrap(0, t0 + seconds(10)));
  EXPECT_EQ(gate.lowest_size, 0u);
  EXPECT_FALSE(gate.should_bootstrap(1, t0 + seconds(59)));
  EXPECT_TRUE(gate.should_bootstrap(1, t0 + seconds(60)));
}

}  // namespace
}  // namespace corvetail::p2p
