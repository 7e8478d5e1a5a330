#pragma once
// A program the test starts with its standard output on a pipe the test reads, stopped (SIGTERM,
// then waited for) when the value goes or at stop().
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace corvetail::core::testing {

class PipedChild {
 public:
  /// `args[0]` is the program, looked for on PATH unless it names a path. Throws
  /// `cannot_start` when the pipe cannot be made or the program cannot be started.
  PipedChild(std::vector<std::string> args, const std::string& cannot_start) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error(cannot_start);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      stop();
      throw std::runtime_error(cannot_start);
    }
  }
  ~PipedChild() { stop(); }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  /// The read end of the program's standard output; -1 once stopped.
  int output() const { return output_; }

  void stop() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

}  // namespace corvetail::core::testing
