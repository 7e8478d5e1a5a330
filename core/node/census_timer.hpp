#pragma once
// The census timer: a task that takes the subnet census every 60 s for the life of the
// process, so private addresses keep being judged against the machine's current networks.
// When a subnet disappears the machine changed network, and (mode RedialOnly) the dial
// notifier's generation moves on so the dial budget redials the infrastructure.
//
//   start_census_timer(io, profile.network_change_mode);   // at most one task per process
#include <cstdint>
#include <memory>
#include <optional>

#include "core/node/local_subnets.hpp"
#include "core/node/swarm_profile.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::core {

inline constexpr auto kCensusPeriod = std::chrono::seconds(60);

/// Spawns the timer task on `io` unless one was already started in this process; true when
/// this call started it. The first census of the task runs as soon as `io` runs it.
bool start_census_timer(asio::io_context& io, NetworkChangeMode mode);

/// The task itself, on the given clock, without the once-per-process guard.
void spawn_census_timer(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers, NetworkChangeMode mode);

/// What the timer does with one census: a lost subnet under RedialOnly advances the dial
/// notifier. Gives the new generation when it advanced.
std::optional<std::uint64_t> announce_network_change(const CensusOutcome& outcome, NetworkChangeMode mode);

}  // namespace corvetail::core
