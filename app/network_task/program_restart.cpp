#include "app/network_task/program_restart.hpp"

#include <linux/close_range.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

#include "app/program/data_dir.hpp"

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
[[noreturn]] void relaunch_after_parent(pid_t parent, const char* executable, char* const argv[]) {
  ::syscall(SYS_close_range, 3U, ~0U, 0U);  // the node's sockets and its lock stay behind
  ::setsid();
  const timespec pause{0, 20'000'000};
  while (::getppid() == parent) ::nanosleep(&pause, nullptr);
  ::execv(executable, argv);
  ::_exit(127);
}

}  // namespace

RestartCommand restart_command(const std::filesystem::path& data_root, std::span<const std::string> args) {
  RestartCommand command;
  std::error_code error;
  command.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) command.executable.clear();
  if (!args.empty() && args.front() == "--data-dir" && data_dir_argument(args)) {
    command.args.assign(args.begin(), args.end());
    return command;
  }
  command.args = {"--data-dir", std::filesystem::absolute(data_root, error).string()};
  if (error) command.args.back() = data_root.string();
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

void restart_program(const RestartCommand& command, std::string_view reason) {
  log_and_flush(reason);
  if (!command.executable.empty()) {
    // Everything the child needs is made before the fork: after it only plain system calls.
    const std::string executable = command.executable.string();
    std::vector<std::string> texts;
    texts.push_back(executable);
    texts.insert(texts.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    if (::fork() == 0) relaunch_after_parent(parent, executable.c_str(), argv.data());
  }
  ::_exit(0);
}

}  // namespace corvetail::app
