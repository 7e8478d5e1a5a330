#include "app/shell/stop_signals.hpp"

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

}  // namespace corvetail::app
