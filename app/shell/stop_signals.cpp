/*
 * Offers two ways to consume the same set of signals, a blocking wait and a descriptor to poll,
 * both built on stop_signal_set.
 */
#include "app/shell/stop_signals.hpp"

#include <spdlog/spdlog.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  // sigwait needs the signals already blocked, and it removes the one it returns from the pending
  // set.
  sigwait(&signals, &received);
}

StopSignalDescriptor::StopSignalDescriptor() {
  const sigset_t signals = stop_signal_set();
  fd_ = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) spdlog::error("[VENTANA] las señales de parada no se pueden leer: {}", std::strerror(errno));
}

StopSignalDescriptor::~StopSignalDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool StopSignalDescriptor::take() {
  // Reads until the descriptor is empty, so SIGINT and SIGTERM pending together give a single
  // true. Being non-blocking, the read fails once nothing is left, which ends the loop.
  bool taken = false;
  signalfd_siginfo info{};
  while (fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) taken = true;
  return taken;
}

}  // namespace corvetail::app
