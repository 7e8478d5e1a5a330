#include "p2p/core/log_budget.hpp"

#include <gtest/gtest.h>

#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;

TEST(LogBudget, LinesBeyondTheBudgetAreCountedAndReportedInTheNextWindow) {
  testing::LogCapture log;
  LogBudget budget("[test]", "flood", 3, 10s);
  const Instant start{};
  int allowed = 0;
  for (int i = 0; i < 10; ++i) allowed += budget.allow(start + std::chrono::milliseconds(i)) ? 1 : 0;
  EXPECT_EQ(allowed, 3);
  EXPECT_TRUE(log.lines_with("left out").empty());  // nothing is said before the window ends

  EXPECT_TRUE(budget.allow(start + 10s));  // a new window: the count of the last one, then room again
  EXPECT_EQ(log.lines_with("left out"), std::vector<std::string>{"info [test] 7 flood log lines left out"});
  EXPECT_TRUE(budget.allow(start + 11s));
  EXPECT_TRUE(budget.allow(start + 12s));
  EXPECT_FALSE(budget.allow(start + 13s));

  EXPECT_TRUE(budget.allow(start + 30s));
  EXPECT_EQ(log.lines_with("left out").size(), 2u);
  EXPECT_TRUE(budget.allow(start + 45s));  // a window with nothing left out reports nothing
  EXPECT_EQ(log.lines_with("left out").size(), 2u);
}

}  // namespace
}  // namespace corvetail::p2p
