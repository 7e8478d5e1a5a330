#include "app/shell/stop_signals.hpp"

#include <pthread.h>

namespace corvetail::app {

sigset_t stop_signal_set() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

void wait_for_stop_signal() {
  const sigset_t signals = stop_signal_set();
  int received = 0;
  sigwait(&signals, &received);
}

StopSignalWatcher::StopSignalWatcher(std::function<void()> on_stop)
    : thread_([this, on_stop = std::move(on_stop)] {
        wait_for_stop_signal();
        if (!ending_.load()) on_stop();
      }) {}

StopSignalWatcher::~StopSignalWatcher() {
  ending_.store(true);
  // A signal sent to the watcher's thread alone ends its wait (or is lost if it already ended).
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

}  // namespace corvetail::app
