#pragma once
// The signals that stop the program (Ctrl-C, a polite kill, and the program's own restart
// request). They are blocked in every thread from the start; whoever waits for the stop
// takes them with sigwait.
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace corvetail::app {

sigset_t stop_signal_set();

/// Blocks the calling thread until a stop signal arrives.
void wait_for_stop_signal();

/// Calls `on_stop` from a thread of its own when a stop signal arrives (for a main thread busy
/// with a window's event loop). Ending the watcher does not call it.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void()> on_stop);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace corvetail::app
