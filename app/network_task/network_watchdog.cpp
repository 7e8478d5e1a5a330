#include "app/network_task/network_watchdog.hpp"

#include <spdlog/spdlog.h>

#include <system_error>
#include <thread>

#include "app/runtime/named_thread.hpp"

namespace corvetail::app {

std::optional<std::string> KeepaliveWatch::check(std::uint64_t progress) {
  const auto period_s = static_cast<std::uint64_t>(kKeepalivePeriod.count() / 1000);
  if (progress == last_seen_) {
    stalled_s_ += period_s;
    if (stalled_s_ < kKeepaliveWarnAfterS) return std::nullopt;
    return "[KEEPALIVE] loop de red sin despachar " + std::to_string(stalled_s_) + "s pese a keepalive encolado";
  }
  std::optional<std::string> recovered;
  if (stalled_s_ >= kKeepaliveWarnAfterS) {
    recovered = "[KEEPALIVE] loop de red volvió a despachar tras " + std::to_string(stalled_s_) + "s aparcado";
  }
  stalled_s_ = 0;
  last_seen_ = progress;
  return recovered;
}

void keepalive_round(KeepaliveWatch& watch, SwarmCommandSender& commands, const LoopProgress& progress) {
  (void)commands.try_send(SwarmCommand{command::KeepAlive{}});
  if (auto warning = watch.check(progress->load(std::memory_order_relaxed))) spdlog::warn("{}", *warning);
}

std::uint64_t stalled_for_ms(std::uint64_t now_ms, std::uint64_t progress_ms) {
  return now_ms > progress_ms ? now_ms - progress_ms : 0;
}

void run_watchdog(const LoopProgress& progress, const std::atomic<bool>& stopped, const ThreadClock& clock,
                  const std::function<void()>& restart) {
  for (;;) {
    clock.sleep(kWatchdogPeriod);
    if (stopped.load()) return;
    if (stalled_for_ms(clock.now_ms(), progress->load(std::memory_order_relaxed)) > kWatchdogLimitMs) break;
  }
  restart();
}

namespace {

Result<void> start_detached(const char* name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      name_current_thread(name);
      body();
    }).detach();
    return {};
  } catch (const std::system_error& error) {
    return fail(std::string("spawn ") + name + ": " + error.what());
  }
}

}  // namespace

Result<void> start_loop_watch(LoopProgress progress, LoopStopped stopped, SwarmCommandSender commands,
                              RestartCommand restart) {
  auto watchdog = start_detached("net-loop-watchdog", [progress, stopped, restart = std::move(restart)] {
    run_watchdog(progress, *stopped, system_thread_clock(), [&restart] { restart_program(restart, kWatchdogLine); });
  });
  if (!watchdog) return watchdog;
  return start_detached("net-loop-keepalive", [progress, stopped, commands = std::move(commands)]() mutable {
    KeepaliveWatch watch(progress->load(std::memory_order_relaxed));
    for (;;) {
      std::this_thread::sleep_for(kKeepalivePeriod);
      if (stopped->load()) return;
      keepalive_round(watch, commands, progress);
    }
  });
}

}  // namespace corvetail::app
