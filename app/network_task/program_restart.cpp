#include "app/network_task/program_restart.hpp"

#include <linux/close_range.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "app/program/logging.hpp"

namespace corvetail::app {
namespace {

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
  // The writer's queue is never drained: the line goes straight to the file.
  spdlog::default_logger()->flush();
  log_error_at_once(reason);
  // Everything the child needs is made before the fork: after it only plain system calls.
  const RestartImage image = restart.image();
  if (image.startable()) {
    const pid_t parent = ::getpid();
    if (::fork() == 0) relaunch_after_parent(parent, image);
  }
  ::_exit(0);
}

}  // namespace corvetail::app
