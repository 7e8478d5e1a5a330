#pragma once
// The threads that watch the network loop from outside the runtime, so they keep working when
// the runtime or the loop is stuck. Both only read the loop's progress time.
//
//   keepalive "net-loop-keepalive": every 5 s offers a no-op command, which makes an idle loop
//     finish an iteration, and warns from the fourth check in a row that saw no progress; it
//     reads the boot clock every second, and after each pause of the process long enough for
//     the peers to have dropped its connections it has every connection checked by an echo
//     (ProbeAllConnections; see PauseEchoes) and notes the pause for the catch-ups that follow
//     (core::WakeHorizon);
//   watchdog "net-loop-watchdog": every 15 s; once the loop has made no progress for more
//     than 90 s it restarts the whole program (the network task is never restarted alone).
//
// Both count only the time this process ran: a check that comes far more than its sleep after
// the check before (the process was stopped, the machine suspended or starved; thread_clock.hpp)
// adds nothing to a stall, so a program that wakes from a closed lid gives its loop the time it
// needs to move again. A loop that hangs while the process runs still restarts the program after
// the same 90 to 105 s.
//
//   start_loop_watch(progress, stopped, commands_tx, restart, horizon);   // at network start, both detached
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/network_queues/swarm_command.hpp"
#include "app/network_task/program_restart.hpp"
#include "app/runtime/thread_clock.hpp"
#include "core/history/wake_horizon.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

using LoopProgress = std::shared_ptr<std::atomic<std::uint64_t>>;
/// Raised when the loop ends on purpose (the node stops): both threads then end too.
using LoopStopped = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::chrono::milliseconds kKeepalivePeriod{5'000};
inline constexpr std::chrono::milliseconds kWatchdogPeriod{15'000};
inline constexpr std::uint64_t kWatchdogLimitMs = 90'000;
/// Seconds without progress from which the keepalive thread warns.
inline constexpr std::uint64_t kKeepaliveWarnAfterS = 20;

inline constexpr const char* kWatchdogLine =
    "[WATCHDOG] event loop de red congelado >90s sin progreso — reiniciando proceso para auto-rescatar la app";

/// What the keepalive thread remembers between checks.
class KeepaliveWatch {
 public:
  explicit KeepaliveWatch(std::uint64_t progress_at_start) : last_seen_(progress_at_start) {}
  /// One check, a period after the previous one (`watched`: that period passed as asked); the
  /// warning to log, if any. A period not watched counts for no stall.
  std::optional<std::string> check(std::uint64_t progress, bool watched);

 private:
  std::uint64_t last_seen_;
  std::uint64_t stalled_s_ = 0;
};

/// A pause shorter than this cannot have cost a connection: a peer gives up on this side no
/// sooner than its ping's timeout (20 s) after this side stopped answering.
inline constexpr std::uint64_t kEchoAfterPauseMs = 20'000;
/// How often the keepalive thread reads the boot clock: a pause is measured to within it.
inline constexpr std::chrono::milliseconds kPauseStep{1'000};
/// A step that ends up to this much late is a loaded machine's wake (its sleepers wake seconds
/// late), no pause, and ends one.
inline constexpr std::uint64_t kLoadedWakeMs = 5'000;

/// When the keepalive thread's readings call for the echo check of every connection: once for
/// each pause of the process of kEchoAfterPauseMs or more, wherever it fell. A pause is a run of
/// steps that each ended more than kLoadedWakeMs late (a stop, a suspend, or a machine deep in
/// swap that runs the process in fits); it counts the whole gap of its first step, which it may
/// have taken from its start, and the overrun of each next one. Once it has reached
/// kEchoAfterPauseMs it asks, and what follows counts as a pause of its own: the process ran at
/// that reading, and a later pause may cost the connections dialled again since.
class PauseEchoes {
 public:
  /// A step of `step` whose reading came `gap_ms` after the one before: true when it calls for
  /// the echo check.
  bool after_step(std::chrono::milliseconds step, std::uint64_t gap_ms);
  /// How long the pause lasted that last called for the echo check, as counted; 0 before one.
  std::uint64_t last_pause_ms() const { return last_pause_ms_; }

 private:
  std::uint64_t pause_ms_ = 0;  // the pause under way; 0: none
  std::uint64_t last_pause_ms_ = 0;
};

/// One round of the keepalive thread after a period (`watched` as for `check`): offers the no-op
/// command without waiting (a full or closed queue loses it quietly), then checks the progress
/// and logs any warning.
void keepalive_round(KeepaliveWatch& watch, SwarmCommandSender& commands, const LoopProgress& progress,
                     bool watched);

/// The keepalive thread's body: a step every kPauseStep, which after a pause notes it in
/// `horizon` (from the wall clock's reading less the pause as counted) and asks for the echo
/// check, and a round every period, until a step finds the loop stopped.
void run_keepalive(const LoopProgress& progress, const std::atomic<bool>& stopped, SwarmCommandSender& commands,
                   const ThreadClock& clock, core::WakeHorizon& horizon);

/// Milliseconds since the loop's last progress; 0 when the clock reads earlier than it.
std::uint64_t stalled_for_ms(std::uint64_t now_ms, std::uint64_t progress_ms);

/// What the watchdog remembers between checks: the progress it last saw, and for how long, in
/// watched time, the loop has made none since.
class StallWatch {
 public:
  explicit StallWatch(std::uint64_t progress_at_start) : last_seen_(progress_at_start) {}
  /// One check at wall-clock `now_ms`, a period after the previous one (`watched`: that period
  /// passed as asked); true once the loop has made no progress for more than 90 s of watched
  /// time.
  bool hung(std::uint64_t progress_ms, std::uint64_t now_ms, bool watched);

 private:
  std::uint64_t last_seen_;
  std::uint64_t stalled_ms_ = 0;
};

/// The watchdog's body: checks every period and calls `restart` at the first check that finds
/// the loop hung, then returns; returns at once at a check that finds the loop stopped.
void run_watchdog(const LoopProgress& progress, const std::atomic<bool>& stopped, const ThreadClock& clock,
                  const std::function<void()>& restart);

/// Starts the two threads, detached: the watchdog first, then the keepalive thread. Fails with
/// "spawn net-loop-watchdog" or "spawn net-loop-keepalive" when the system refuses a thread.
Result<void> start_loop_watch(LoopProgress progress, LoopStopped stopped, SwarmCommandSender commands,
                              ProgramRestart restart, std::shared_ptr<core::WakeHorizon> horizon);

}  // namespace corvetail::app
