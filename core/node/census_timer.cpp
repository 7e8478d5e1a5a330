#include "core/node/census_timer.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>

#include "core/node/dial_notifier.hpp"
#include "core/node/subnet_census.hpp"
#include "p2p/core/interval.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::core {

namespace {

std::atomic<bool> census_timer_started{false};

}  // namespace

std::optional<std::uint64_t> announce_network_change(const CensusOutcome& outcome, NetworkChangeMode mode) {
  if (!outcome.lost || mode != NetworkChangeMode::RedialOnly) return std::nullopt;
  const std::uint64_t generation = dial_notifier()->notify_network_change();
  spdlog::info("[NET] el censo perdió una subred: cambio de red (generación {}), re-marcado de la infraestructura",
               generation);
  return generation;
}

bool start_census_timer(asio::io_context& io, NetworkChangeMode mode) {
  if (census_timer_started.exchange(true)) return false;
  spawn_census_timer(io, p2p::asio_timer_source(io), mode);
  return true;
}

void spawn_census_timer(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers, NetworkChangeMode mode) {
  auto interval = std::make_shared<p2p::Interval>(timers, timers->now(), kCensusPeriod);
  p2p::spawn_fn(io, [interval, mode](p2p::Context& cx) -> p2p::Poll<void> {
    while (interval->poll_tick(cx).is_ready()) announce_network_change(census_local_subnets(), mode);
    return p2p::pending;
  });
}

}  // namespace corvetail::core
