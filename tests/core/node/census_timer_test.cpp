#include "core/node/census_timer.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/node/dial_notifier.hpp"
#include "core/node/subnet_census.hpp"
#include "p2p/core/manual_timer.hpp"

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

TEST(CensusTimer, StartsOncePerProcess) {
  asio::io_context io;
  start_census_timer(io, NetworkChangeMode::Ignore);  // an earlier test of this process may have started it
  EXPECT_FALSE(start_census_timer(io, NetworkChangeMode::Ignore));
}

TEST(CensusTimer, TakesACensusAtOnceThenEveryMinute) {
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto interfaces = p2p::current_interface_addresses();
  ASSERT_TRUE(interfaces);
  const auto expected = subnets_of_networks(*interfaces);
  const std::vector<LocalSubnet> nowhere = {LocalSubnet{0x01020304, 0xffffffff}};  // on no interface
  const auto saved = replace_local_subnets(nowhere);
  auto run_ready = [&io] {
    io.restart();
    io.poll();
  };

  spawn_census_timer(io, timers, NetworkChangeMode::Ignore);
  run_ready();
  EXPECT_EQ(local_subnets(), expected);

  replace_local_subnets(nowhere);
  timers->advance(kCensusPeriod - std::chrono::seconds(1));
  run_ready();
  EXPECT_EQ(local_subnets(), nowhere);
  timers->advance(std::chrono::seconds(1));
  run_ready();
  EXPECT_EQ(local_subnets(), expected);
  replace_local_subnets(saved);
}

}  // namespace
}  // namespace corvetail::core
