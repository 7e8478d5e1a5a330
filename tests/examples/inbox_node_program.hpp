#pragma once
// The inbox node program started as a child for a test (built beside the tests, its path given
// as CORVETAIL_INBOX_NODE), stopped when the value goes; its stdout read line by line.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/core/platform/piped_child.hpp"

namespace corvetail::testing {

class InboxNodeProgram {
 public:
  explicit InboxNodeProgram(std::vector<std::string> args) : child_(with_program(std::move(args)), "the inbox node could not be started") {}

  /// The first line from now on that begins with `prefix`, waiting at most 10 s for it.
  std::string line_starting(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (line.starts_with(prefix)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{child_.output(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[4096];
      const auto count = ::read(child_.output(), chunk, sizeof chunk);
      if (count <= 0) return {};
      pending_.append(chunk, static_cast<std::size_t>(count));
    }
  }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), CORVETAIL_INBOX_NODE);
    return args;
  }

  core::testing::PipedChild child_;
  std::string pending_;
};

}  // namespace corvetail::testing
