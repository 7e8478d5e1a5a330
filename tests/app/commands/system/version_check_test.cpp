// The version check against Nerve nodes played by Python's http.server on 127.0.0.1.
#include "app/commands/system/version_check.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/tree_paths.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;

/// version_server.py with fixed answers per path; stopped (by its own pid) at the end.
class VersionServer {
 public:
  /// Each path's status and body.
  explicit VersionServer(const std::map<std::string, std::pair<int, std::string>>& answers) {
    // The answers travel as one JSON argument, for example {"/version":[200,"{}"]}. The shell
    // receives it between single quotes, so a path or body must not contain one.
    json routes = json::object();
    for (const auto& [path, answer] : answers) routes[path] = json::array({answer.first, answer.second});
    const std::string command = "python3 '" + support::source_root() + "/tests/app/commands/system/version_server.py' '" +
                                routes.dump() + "'";
    pipe_ = ::popen(command.c_str(), "r");
    // The read blocks until the script has printed its pid and port, so base() is usable as soon
    // as the constructor returns. Anything short of two numbers is recorded as a test failure.
    if (pipe_ == nullptr || std::fscanf(pipe_, "%d %d", &pid_, &port_) != 2) {
      ADD_FAILURE() << "python3 http.server could not start: " << command;
    }
  }
  ~VersionServer() {
    // The signal has to come before pclose, which waits for the child to end and would hang on a
    // running server. pid_ stays 0 after a failed start, and kill with 0 would signal the test's
    // whole process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_ != nullptr) ::pclose(pipe_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  int port_ = 0;
};

class VersionCheckTest : public ::testing::Test {
 protected:
  // The node list does not exist until a test writes it. The set in answering is shared with the
  // command, so a test can seed it beforehand and read afterwards what was remembered.
  CommandAnswer check(const std::string& current = "0a1b2c3d4e-dirty") {
    return testing::drive(p2p::boxed(check_latest_version_with(current, answering, folder / "nerve_nodes.txt")));
  }
  nlohmann::json check_json(const std::string& current = "0a1b2c3d4e-dirty") {
    auto answer = check(current);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(*answer) : json();
  }
  void know(const std::string& url) { answering->urls.insert(url); }

  corvetail::testing::TempFolder folder;
  std::shared_ptr<AliveNerveUrls> answering = std::make_shared<AliveNerveUrls>();
};

TEST(RevisionsDiffer, OnlyADifferenceOfTheBareIdsCounts) {
  struct Case {
    const char* current;
    const char* latest;
    bool differ;
  };
  // Trailing -dirty marks are dropped before comparing, even two in a row. An empty latest is no
  // difference while an empty current is one, and letter case matters.
  const Case cases[] = {
      {"0a1b2c3d4e-dirty", "0a1b2c3d4e", false}, {"0a1b2c3d4e-dirty", "0a1b2c3d4f", true},
      {"0a1b2c3d4e", "0a1b2c3d4e-dirty-dirty", false}, {"0a1b2c3d4e", "", false},
      {"0a1b2c3d4e", "0A1B2C3D4E", true}, {"", "0a1b2c3d4e", true},
  };
  for (const auto& c : cases) EXPECT_EQ(revisions_differ(c.current, c.latest), c.differ) << c.current << " " << c.latest;
  EXPECT_EQ(nerve_status_failure(503), "nerve returned 503 Service Unavailable");
  EXPECT_EQ(nerve_status_failure(599), "nerve returned 599 <unknown status code>");
}

TEST_F(VersionCheckTest, NoNodeAtAllIsAnUncheckedAnswer) {
  EXPECT_EQ(check_json("0a1b2c3d4e"),
            json::parse(R"({"current":"0a1b2c3d4e","latest":"","telegram_url":"","update_available":false,"checked":false})"));
}

TEST_F(VersionCheckTest, AKnownNodeIsAskedAndItsFailureIsTheAnswer) {
  VersionServer server({{"/version", {200, R"({"latest":"0a1b2c3d4f","telegram":"https://t.me/ayuda"})"}}});
  // The extra slashes must be trimmed before the path is appended, since the server has an answer
  // for /version alone.
  know(server.base() + "///");
  EXPECT_EQ(check(), CommandAnswer(R"({"current":"0a1b2c3d4e-dirty","latest":"0a1b2c3d4f","telegram_url":"https://t.me/ayuda","update_available":true,"checked":true})"));

  struct Case {
    int status;
    const char* body;
    const char* failure;
  };
  const Case failures[] = {
      {404, "{}", "nerve returned 404 Not Found"},
      {200, R"({"latest":42})", "nerve /version missing 'latest'"},
      {200, "not json", "parse failed: "},
  };
  for (const auto& c : failures) {
    VersionServer failing({{"/version", {c.status, c.body}}});
    // Assigning replaces the set, so the first server, which would answer well, is not asked
    // again.
    answering->urls = {failing.base()};
    const auto answer = check();
    ASSERT_FALSE(answer) << c.body;
    // A match at position 0 tests the prefix only, because the parser's own detail follows "parse
    // failed: ".
    EXPECT_EQ(answer.error().rfind(c.failure, 0), 0u) << answer.error();
  }
}

TEST_F(VersionCheckTest, TheNodeListIsTriedInOrderAndTheFirstAnswerIsRemembered) {
  VersionServer server({{"/version", {200, R"({"latest":"0a1b2c3d4e"})"}}});
  VersionServer wrong({{"/version", {200, R"({"latest":42})"}}});
  // The temporary stream closes at the end of this statement, so the list is on disk before
  // check() reads it. The first two nodes give no usable answer and are passed over without an
  // error; the third is accepted despite its indentation and trailing slashes, and is remembered
  // without them.
  std::ofstream(folder / "nerve_nodes.txt") << "127.0.0.1:1\n" << wrong.base() << "\n  " << server.base() << "//\n";
  EXPECT_EQ(check(), CommandAnswer(R"({"current":"0a1b2c3d4e-dirty","latest":"0a1b2c3d4e","telegram_url":"","update_available":false,"checked":true})"));
  EXPECT_EQ(answering->urls, std::set<std::string>{server.base()});
}

}  // namespace
}  // namespace corvetail::app
