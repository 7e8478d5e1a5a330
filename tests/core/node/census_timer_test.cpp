#include "core/node/census_timer.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/node/dial_notifier.hpp"
#include "core/node/subnet_census.hpp"
#include "tests/p2p/transports/tcp/io_loop.hpp"

namespace corvetail::core {
namespace {

TEST(CensusTimer, OnlyALostSubnetUnderRedialOnlyAdvancesTheGeneration) {
  struct Case {
    CensusOutcome outcome;
    NetworkChangeMode mode;
    bool advances;
  };
  const Case cases[] = {
      {{true, true}, NetworkChangeMode::RedialOnly, true},
      {{true, false}, NetworkChangeMode::RedialOnly, false},  // a subnet more, none gone
      {{false, false}, NetworkChangeMode::RedialOnly, false},
      {{true, true}, NetworkChangeMode::Ignore, false},
      {{true, true}, NetworkChangeMode::Purge, false},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = dial_notifier()->current_generation();
    const auto announced = announce_network_change(c.outcome, c.mode);
    const std::uint64_t after = dial_notifier()->current_generation();
    if (c.advances) {
      EXPECT_EQ(announced, before + 1);
      EXPECT_EQ(after, before + 1);
    } else {
      EXPECT_FALSE(announced);
      EXPECT_EQ(after, before);
    }
  }
}

TEST(CensusTimer, StartsOncePerProcessAndTakesACensusAtOnce) {
  asio::io_context io;
  const bool started = start_census_timer(io, NetworkChangeMode::Ignore);
  EXPECT_FALSE(start_census_timer(io, NetworkChangeMode::Ignore));
  if (!started) GTEST_SKIP() << "an earlier test of this process started the timer";

  auto interfaces = p2p::current_interface_addresses();
  ASSERT_TRUE(interfaces);
  const auto expected = subnets_of_networks(*interfaces);
  const auto saved = replace_local_subnets({LocalSubnet{0x01020304, 0xffffffff}});  // on no interface
  EXPECT_TRUE(p2p::testing::run_until(io, [&] { return local_subnets() == expected; }));
  replace_local_subnets(saved);
}

}  // namespace
}  // namespace corvetail::core
