#include "app/network_task/network_watchdog.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "app/runtime/named_thread.hpp"

namespace corvetail::app {

std::optional<std::string> KeepaliveWatch::check(std::uint64_t progress, bool watched) {
  const auto period_s = static_cast<std::uint64_t>(kKeepalivePeriod.count() / 1000);
  if (progress == last_seen_) {
    if (!watched) return std::nullopt;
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

bool PauseEchoes::after_step(std::chrono::milliseconds step, std::uint64_t gap_ms) {
  const auto late = overrun_ms(step, gap_ms);
  if (late <= kLoadedWakeMs) {
    pause_ms_ = 0;
    return false;
  }
  pause_ms_ += pause_ms_ == 0 ? gap_ms : late;
  if (pause_ms_ < kEchoAfterPauseMs) return false;
  last_pause_ms_ = pause_ms_;
  pause_ms_ = 0;
  return true;
}

void keepalive_round(KeepaliveWatch& watch, SwarmCommandSender& commands, const LoopProgress& progress,
                     bool watched) {
  (void)commands.try_send(SwarmCommand{command::KeepAlive{}});
  if (auto warning = watch.check(progress->load(std::memory_order_relaxed), watched)) spdlog::warn("{}", *warning);
}

namespace {

// The pause began no later than the wall clock's reading less the pause as counted (its first
// step may hold some running time): the catch-ups of the wake read the history from there.
void note_wake(core::WakeHorizon& horizon, const ThreadClock& clock, std::uint64_t pause_ms) {
  const auto now_ms = clock.now_ms();
  const auto from_ms = now_ms > pause_ms ? now_ms - pause_ms : 0;
  horizon.note_pause(static_cast<std::int64_t>(from_ms / 1000), static_cast<std::int64_t>(now_ms / 1000));
}

}  // namespace

void run_keepalive(const LoopProgress& progress, const std::atomic<bool>& stopped, SwarmCommandSender& commands,
                   const ThreadClock& clock, core::WakeHorizon& horizon) {
  KeepaliveWatch watch(progress->load(std::memory_order_relaxed));
  PauseEchoes echoes;
  BootGaps gaps(clock);
  for (;;) {
    std::uint64_t late_ms = 0;
    for (auto slept = std::chrono::milliseconds(0); slept < kKeepalivePeriod; slept += kPauseStep) {
      const auto gap = gaps.sleep(kPauseStep);
      if (stopped.load()) return;
      late_ms += overrun_ms(kPauseStep, gap);
      // The process was paused: what it holds of the network may be gone on the other side, and
      // what the others wrote meanwhile is to be caught up. Noted before the echoes, whose
      // answers and redials start catch-ups.
      if (echoes.after_step(kPauseStep, gap)) {
        note_wake(horizon, clock, echoes.last_pause_ms());
        (void)commands.try_send(SwarmCommand{command::ProbeAllConnections{}});
      }
    }
    keepalive_round(watch, commands, progress, watched_period(kKeepalivePeriod, late_ms));
  }
}

std::uint64_t stalled_for_ms(std::uint64_t now_ms, std::uint64_t progress_ms) {
  return now_ms > progress_ms ? now_ms - progress_ms : 0;
}

bool StallWatch::hung(std::uint64_t progress_ms, std::uint64_t now_ms, bool watched) {
  const auto period = static_cast<std::uint64_t>(kWatchdogPeriod.count());
  if (progress_ms != last_seen_) {
    // The loop moved within the period just slept. Slept as asked, that period holds its last
    // iteration, so the stall is the time since then (no more than the period, whatever the wall
    // clock did). Not slept as asked, the process may have been stopped after that iteration, and
    // the stall starts again from nothing.
    last_seen_ = progress_ms;
    stalled_ms_ = watched ? std::min(stalled_for_ms(now_ms, progress_ms), period) : 0;
  } else if (watched) {
    stalled_ms_ += period;
  }
  return stalled_ms_ > kWatchdogLimitMs;
}

void run_watchdog(const LoopProgress& progress, const std::atomic<bool>& stopped, const ThreadClock& clock,
                  const std::function<void()>& restart) {
  StallWatch watch(progress->load(std::memory_order_relaxed));
  BootGaps gaps(clock);
  for (;;) {
    const bool watched = watched_period(kWatchdogPeriod, overrun_ms(kWatchdogPeriod, gaps.sleep(kWatchdogPeriod)));
    if (stopped.load()) return;
    if (watch.hung(progress->load(std::memory_order_relaxed), clock.now_ms(), watched)) break;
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
                              ProgramRestart restart, std::shared_ptr<core::WakeHorizon> horizon) {
  auto watchdog = start_detached("net-loop-watchdog", [progress, stopped, restart = std::move(restart)] {
    run_watchdog(progress, *stopped, system_thread_clock(), [&restart] { restart_program(restart, kWatchdogLine); });
  });
  if (!watchdog) return watchdog;
  return start_detached("net-loop-keepalive", [progress, stopped, commands = std::move(commands),
                                               horizon = std::move(horizon)]() mutable {
    run_keepalive(progress, *stopped, commands, system_thread_clock(), *horizon);
  });
}

}  // namespace corvetail::app
