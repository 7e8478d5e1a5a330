#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/startup.hpp"

namespace {

// Ctrl-C and a polite kill stop the node. Both signals are blocked before any thread starts,
// so every thread inherits the mask and only the main thread's wait receives them.
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return corvetail::app::run(args, std::cout, std::cerr, corvetail::core::DataProtection::for_current_user(), [&] {
    int received = 0;
    sigwait(&signals, &received);
  });
}
