/*
 * Pins the default tuning of SwarmProfile, the desktop flags and the conversion of the QUIC idle
 * timeout, so that a changed default has to be changed here too.
 */
#include "core/node/swarm_profile.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;

TEST(SwarmProfile, DefaultsAreTheTuningOfTheMainSwarm) {
  SwarmProfile profile;
  EXPECT_EQ(profile.idle_connection_timeout, 600s);
  EXPECT_EQ(profile.quic_keep_alive_interval, 5s);
  EXPECT_EQ(profile.quic_max_idle_timeout, 90s);
  EXPECT_EQ(profile.quic_handshake_timeout, 5s);
  EXPECT_EQ(profile.ping_interval, 15s);
  EXPECT_EQ(profile.ping_timeout, 20s);
  EXPECT_EQ(profile.identify_interval, 60s);
  EXPECT_EQ(profile.kad_bootstrap_interval, 300s);
  EXPECT_EQ(profile.max_pending_outgoing, 32u);
  EXPECT_EQ(profile.priority_reserve, 0u);
  EXPECT_TRUE(profile.kad_server_mode);
  EXPECT_TRUE(profile.kad_periodic_jobs);
  EXPECT_EQ(profile.network_change_mode, NetworkChangeMode::RedialOnly);
}

TEST(SwarmProfile, DesktopFlagsSetOnlyLetheQueryAndRecon) {
  // Starting from default flags and comparing the whole struct also catches an additional flag
  // being switched on.
  NodeFlags expected;
  expected.lethe_query = true;
  expected.recon = true;
  EXPECT_EQ(desktop_node_flags(), expected);
}

TEST(SwarmProfile, QuicIdleTimeoutIsWholeMillisecondsSaturated) {
  EXPECT_EQ(quic_idle_timeout_millis(90s), 90'000u);
  // 1,002.999999 ms is cut to 1,002, not rounded up.
  EXPECT_EQ(quic_idle_timeout_millis(1s + 2'999'999ns), 1'002u);
  // 5,000,000 s is 5,000,000,000 ms, more than 32 bits hold, so the result stops at 2^32 - 1.
  EXPECT_EQ(quic_idle_timeout_millis(5'000'000s), 4'294'967'295u);
}

}  // namespace
}  // namespace corvetail::core
