#include "app/network_task/program_restart.hpp"

#include <linux/close_range.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace corvetail::app {
namespace {

/// Writes `reason` straight into the log's sinks and flushes them. The usual writer is a
/// background thread that may be stuck or behind; this line must reach the file before exit.
void log_and_flush(std::string_view reason) {
  auto logger = spdlog::default_logger();
  if (!logger) return;
  logger->flush();
  spdlog::logger direct(logger->name(), logger->sinks().begin(), logger->sinks().end());
  direct.error(reason);
  direct.flush();
}

/// Only calls that are safe between fork and exec in a process that had other threads.
[[noreturn]] void relaunch_after_parent(pid_t parent, const RestartImage& image) {
  ::syscall(SYS_close_range, 3U, ~0U, 0U);  // the node's sockets and its lock stay behind
  ::setsid();
  const timespec pause{0, 20'000'000};
  while (::getppid() == parent) ::nanosleep(&pause, nullptr);
  image.exec();
  ::_exit(127);
}

}  // namespace

void restart_program(const ProgramRestart& restart, std::string_view reason) {
  log_and_flush(reason);
  // Everything the child needs is made before the fork: after it only plain system calls.
  const RestartImage image = restart.image();
  if (image.startable()) {
    const pid_t parent = ::getpid();
    if (::fork() == 0) relaunch_after_parent(parent, image);
  }
  ::_exit(0);
}

}  // namespace corvetail::app
