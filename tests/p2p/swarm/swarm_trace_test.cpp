// The trace switch is read once per process, so each case runs in a fresh child process.
#include "p2p/swarm/swarm_trace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvetail::p2p {
namespace {

class SwarmTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void exit_with_switch(const char* value) {
  if (value == nullptr) {
    unsetenv("CORVETAIL_SWARM_TRACE");
  } else {
    setenv("CORVETAIL_SWARM_TRACE", value, 1);
  }
  const bool first = swarm_trace_enabled();
  unsetenv("CORVETAIL_SWARM_TRACE");
  const bool later = swarm_trace_enabled();  // read once: later changes do not count
  std::exit(first == later && first ? 0 : (first == later ? 1 : 2));
}

TEST_F(SwarmTraceTest, AnyValidValueTurnsItOnForTheWholeProcess) {
  for (const char* value : {"", "0", "false", "yes"}) {
    EXPECT_EXIT(exit_with_switch(value), ::testing::ExitedWithCode(0), "") << value;
  }
}

TEST_F(SwarmTraceTest, AbsentOrInvalidUnicodeLeavesItOff) {
  EXPECT_EXIT(exit_with_switch(nullptr), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(exit_with_switch("\xff\xfe"), ::testing::ExitedWithCode(1), "");
}

TEST(SwarmIterationTest, CountsUpAcrossTheProcess) {
  const auto first = next_swarm_poll_iteration();
  EXPECT_EQ(next_swarm_poll_iteration(), first + 1);
}

}  // namespace
}  // namespace corvetail::p2p
