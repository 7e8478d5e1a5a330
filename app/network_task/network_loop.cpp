#include "app/network_task/network_loop.hpp"
#include "app/network_task/loop_hang_hook.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <vector>

namespace corvetail::app {
namespace {

// A storm of peer events makes many of them slow: the report counts them all, the lines are held
// to a budget.
p2p::LogBudget slow_event_log{"[LOOP]", "slow event"};

/// Items served in one poll of the task before it lets other tasks of the runtime run.
constexpr int kItemsPerPoll = 64;

std::uint64_t whole_millis(p2p::Duration duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

/// Polls a queue that may have closed: a closed queue is dropped and skipped from then on.
template <class T>
std::optional<T> poll_open_queue(std::optional<p2p::Receiver<T>>& queue, p2p::Context& cx) {
  if (!queue) return std::nullopt;
  auto polled = queue->poll_recv(cx);
  if (polled.is_pending()) return std::nullopt;
  if (!*polled) {
    queue.reset();
    return std::nullopt;
  }
  return std::move(**polled);
}

}  // namespace

NetworkLoop::NetworkLoop(std::shared_ptr<p2p::TimerSource> timers, SwarmCommandReceiver commands,
                         NetLoopEventReceiver loop_events, std::unique_ptr<LoopSwarm> swarm, NetworkLoopShared shared)
    : timers_(std::move(timers)),
      commands_(std::move(commands)),
      loop_events_(std::move(loop_events)),
      swarm_(std::move(swarm)),
      shared_(std::move(shared)),
      report_(timers_, timers_->now(), kLoopReportPeriod),
      maintenance_(timers_, timers_->now(), kLoopMaintenancePeriod),
      relay_watch_(timers_, timers_->now(), kLoopRelayWatchPeriod) {}

p2p::Poll<LoopSource> NetworkLoop::step(p2p::Context& cx) {
  auto served = serve_ready(cx);
  if (!served) return p2p::pending;
  shared_.progress_ms->store(unix_millis_now(), std::memory_order_relaxed);
  return *served;
}

// Each source is polled only when every earlier one had nothing, and a ready source is
// served before the later ones are even looked at: a pending poll registers the waker, so
// when the step ends pending every source will wake the task.
std::optional<LoopSource> NetworkLoop::serve_ready(p2p::Context& cx) {
  if (auto command = poll_open_queue(commands_, cx)) {
    serve_command(std::move(*command));
    return LoopSource::Command;
  }
  if (report_.poll_tick(cx).is_ready()) {
    serve_report();
    return LoopSource::Report;
  }
  if (auto event = poll_open_queue(loop_events_, cx)) {
    swarm_->handle_loop_event(std::move(*event));
    return LoopSource::LoopEvent;
  }
  if (maintenance_.poll_tick(cx).is_ready()) {
    swarm_->maintain();
    return LoopSource::Maintenance;
  }
  if (relay_watch_.poll_tick(cx).is_ready()) {
    swarm_->watch_relays();
    return LoopSource::RelayWatch;
  }
  spdlog::debug("[LOOP] poll");
  auto event = swarm_->poll_event(cx);
  if (event.is_pending()) return std::nullopt;
  serve_swarm_event(event.take());
  return LoopSource::SwarmEvent;
}

void NetworkLoop::serve_command(SwarmCommand command) {
  const auto started = timers_->now();
  if (auto* public_ip = std::get_if<command::SetPublicIp>(&command.value)) {
    set_public_ip(public_ip->ip);
  } else if (std::holds_alternative<command::KeepAlive>(command.value)) {
    // Serving it is the point: the iteration ends and the progress time moves.
    if (loop_hang_ordered()) hang_loop_thread();
  } else {
    swarm_->handle_command(std::move(command));
  }
  const auto took = timers_->now() - started;
  if (note_if_slow(took, "cmd")) spdlog::warn("[LOOP] slow CMD took {}ms", whole_millis(took));
}

// The listen addresses are copied out so that the lock is not held while each is noted.
void NetworkLoop::set_public_ip(const std::string& ip) {
  std::vector<p2p::Multiaddr> seen;
  {
    std::lock_guard lock(shared_.listen_addrs_seen->mutex);
    seen.assign(shared_.listen_addrs_seen->addresses.begin(), shared_.listen_addrs_seen->addresses.end());
  }
  std::string listed;
  for (const auto& address : seen) listed += (listed.empty() ? "\"" : ", \"") + address.to_string() + "\"";
  spdlog::info("[NAT] SetPublicIp: barriendo {} escuchas acumuladas [{}]", seen.size(), listed);
  swarm_->note_public_ip(ip);
  for (const auto& address : seen) swarm_->note_public_address(ip, address);
}

void NetworkLoop::serve_report() {
  spdlog::info("[LOOP] alive: {} eventos, {} lentos, max {}ms ({}), backlog_cmd~?", counters_.events_seen,
               counters_.slow_count, counters_.max_ms, counters_.max_label);
  counters_ = LoopCounters{};
}

void NetworkLoop::serve_swarm_event(LoopSwarmEvent event) {
  if (event.new_listen_address) {
    std::lock_guard lock(shared_.listen_addrs_seen->mutex);
    shared_.listen_addrs_seen->addresses.insert(*event.new_listen_address);
  }
  spdlog::debug("[LOOP] ev {}", event.label);
  const auto started = timers_->now();
  event.handle();
  const auto took = timers_->now() - started;
  ++counters_.events_seen;
  if (note_if_slow(took, event.label) && slow_event_log.allow()) {
    spdlog::warn("[LOOP] slow event {} took {}ms", event.label, whole_millis(took));
  }
}

// Only slow items enter the window's maximum, so a report's label always names a slow item.
bool NetworkLoop::note_if_slow(p2p::Duration took, std::string_view label) {
  if (took <= kLoopSlowItem) return false;
  ++counters_.slow_count;
  if (const auto ms = whole_millis(took); ms > counters_.max_ms) {
    counters_.max_ms = ms;
    counters_.max_label = std::string(label);
  }
  return true;
}

p2p::Poll<void> NetworkLoop::run(p2p::Context& cx) {
  for (int served = 0; served < kItemsPerPoll; ++served) {
    if (step(cx).is_pending()) return p2p::pending;
  }
  cx.waker().wake();
  return p2p::pending;
}

}  // namespace corvetail::app
