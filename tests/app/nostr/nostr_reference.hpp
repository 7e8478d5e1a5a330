#pragma once
// The Nostr tests' outside references: nostr-tools through tests/nostr_relay/reference.mjs,
// and the test relay (tests/nostr_relay/relay.mjs) as a child process on 127.0.0.1. Both need
// Node.js and the relay's npm packages (scripts/install-deps installs them); without them the
// calls fail and say so.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/tree_paths.hpp"

extern char** environ;

namespace corvetail::app::nostr::testing {

using support::nostr_tools_dir;

/// Runs `node reference.mjs <command> [argument] <file>` over one JSON value a line; gives its
/// answer lines, or throws with node's output when it fails.
inline std::vector<std::string> nostr_reference(const std::string& command, const std::vector<std::string>& inputs,
                                                const std::string& argument = "") {
  const auto input = std::filesystem::temp_directory_path() / ("nostr-reference-" + std::to_string(::getpid()) + "-" +
                                                               std::to_string(std::rand()) + ".jsonl");
  {
    std::ofstream out(input);
    for (const auto& line : inputs) out << line << '\n';
  }
  const std::string shell = "node '" + nostr_tools_dir() + "/reference.mjs' " + command + " " + argument + " '" +
                            input.string() + "' 2>&1";
  FILE* pipe = ::popen(shell.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start a shell for node");
  std::string output;
  char buffer[4096];
  while (const auto count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  const int status = ::pclose(pipe);
  std::filesystem::remove(input);
  if (status != 0) {
    throw std::runtime_error("node reference.mjs " + command +
                             " failed (are Node.js and tests/nostr_relay's packages installed? scripts/install-deps):\n" +
                             output);
  }
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

/// The test relay, for the lifetime of the value; stopped by its process id.
class TestRelay {
 public:
  /// `mode`: "" an honest relay, "--lying" one that keeps and passes on forged events too,
  /// "--endless" one that answers every connection with a message that never ends.
  explicit TestRelay(std::string mode = "") {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string path = nostr_tools_dir() + "/relay.mjs";
    std::vector<std::string> args = {"node", path, "--host", "127.0.0.1", "--port", "0"};
    if (!mode.empty()) args.push_back(mode);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      stop();
      throw std::runtime_error("node could not be started for the test relay (scripts/install-deps installs it)");
    }
    // The relay prints "listening <port>" once ready.
    const auto line = read_line(std::chrono::seconds(20));
    if (!line.starts_with("listening ")) {
      stop();
      throw std::runtime_error("the test relay did not start (is tests/nostr_relay's npm install done?): " + line);
    }
    port_ = std::stoi(line.substr(10));
  }
  ~TestRelay() { stop(); }
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  /// The relay's next line of output; what it printed so far when `limit` passes first or the
  /// relay ends.
  std::string read_line(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (output_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd waiting{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
      char c = 0;
      if (::read(output_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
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
  int port_ = 0;
  int output_ = -1;
};

}  // namespace corvetail::app::nostr::testing
