#pragma once
// A Nerve node for tests: Python's http.server (tests/data/nerve/nerve_stub.py) on 127.0.0.1
// serving the routes it is given, until the value goes.
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "support/tree_paths.hpp"

namespace corvetail::testing {

/// One Nerve node: nerve_stub.py serving the routes it is given, until the test ends.
class NerveStub {
 public:
  NerveStub(const std::filesystem::path& folder, const nlohmann::json& routes) {
    const auto table = folder / "routes.json";
    std::ofstream(table) << routes.dump();
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string script = support::test_data_dir() + "/nerve/nerve_stub.py";
      ::execlp("python3", "python3", script.c_str(), table.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char line[32] = {};
    std::size_t got = 0;
    while (got < sizeof(line) - 1 && ::read(out[0], line + got, 1) == 1 && line[got] != '\n') ++got;
    ::close(out[0]);
    port_ = std::atoi(line);
    if (port_ <= 0) throw std::runtime_error("the Nerve stub did not start (python3 missing?)");
  }
  ~NerveStub() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string entry() const { return fmt::format("127.0.0.1:{}", port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace corvetail::testing
