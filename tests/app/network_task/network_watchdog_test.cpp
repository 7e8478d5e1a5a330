// The threads that watch the network loop: the keepalive's stall accounting, the watchdog's
// limit on a hand-driven clock, and a real restart of a stuck program in a child process.
#include "app/network_task/network_watchdog.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/sinks/basic_file_sink.h>

#include "p2p/core/counting_waker.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

TEST(KeepaliveWatchTest, WarnsFromTheFourthStalledCheckAndNamesTheStallWhenTheLoopComesBack) {
  KeepaliveWatch watch(1000);
  // (progress seen at the check, warning expected)
  const std::vector<std::pair<std::uint64_t, std::optional<std::string>>> checks = {
      {1000, std::nullopt},
      {1000, std::nullopt},
      {1000, std::nullopt},
      {1000, "[KEEPALIVE] loop de red sin despachar 20s pese a keepalive encolado"},
      {1000, "[KEEPALIVE] loop de red sin despachar 25s pese a keepalive encolado"},
      {2000, "[KEEPALIVE] loop de red volvió a despachar tras 25s aparcado"},
      {2000, std::nullopt},
      {2000, std::nullopt},
      {2000, std::nullopt},
      {3000, std::nullopt},  // a stall of 15 s says nothing, not even when it ends
  };
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(watch.check(checks[i].first), checks[i].second) << "check " << i;
  }
}

TEST(KeepaliveWatchTest, EachRoundOffersTheNoOpCommandAndAFullQueueLosesItQuietly) {
  p2p::testing::LogCapture log;
  auto [tx, rx] = p2p::channel<SwarmCommand>(1);
  auto progress = std::make_shared<std::atomic<std::uint64_t>>(5);
  KeepaliveWatch watch(5);
  keepalive_round(watch, tx, progress);
  keepalive_round(watch, tx, progress);  // the queue is full: the second one is dropped
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto first = rx.poll_recv(cx);
  ASSERT_TRUE(first.is_ready() && first->has_value());
  EXPECT_TRUE(std::holds_alternative<command::KeepAlive>((**first).value));
  EXPECT_TRUE(rx.poll_recv(cx).is_pending());
  EXPECT_TRUE(log.lines().empty());
}

/// A thread clock whose sleeps only move its time.
struct SteppedClock {
  std::uint64_t now = 1'000'000;
  int sleeps = 0;
  ThreadClock clock() {
    return ThreadClock{[this](std::chrono::milliseconds d) {
                         now += static_cast<std::uint64_t>(d.count());
                         ++sleeps;
                       },
                       [this] { return now; }};
  }
};

TEST(WatchdogTest, RestartsAtTheFirstCheckPastNinetySecondsWithoutProgress) {
  SteppedClock time;
  auto progress = std::make_shared<std::atomic<std::uint64_t>>(time.now);
  std::atomic<bool> stopped{false};
  int restarts = 0;
  run_watchdog(progress, stopped, time.clock(), [&] { ++restarts; });
  EXPECT_EQ(restarts, 1);
  // Checks at 15, 30, … 90 s find 90 s or less; the one at 105 s restarts.
  EXPECT_EQ(time.sleeps, 7);
}

TEST(WatchdogTest, ALoopThatKeepsProgressingOrAClockSetBackNeverRestarts) {
  SteppedClock time;
  auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> stopped{false};
  int restarts = 0;
  auto clock = time.clock();
  auto inner_sleep = clock.sleep;
  clock.sleep = [&](std::chrono::milliseconds d) {
    inner_sleep(d);
    // The loop moves on between checks; at the 40th check the clock reads before the progress.
    progress->store(time.sleeps == 40 ? time.now + 500'000 : time.now - 1000);
    if (time.sleeps == 60) stopped = true;
  };
  run_watchdog(progress, stopped, clock, [&] { ++restarts; });
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(time.sleeps, 60);
  EXPECT_EQ(stalled_for_ms(10, 20), 0u);
  EXPECT_EQ(stalled_for_ms(90'001, 1), 90'000u);
}

TEST(RestartCommandTest, KeepsTheArgumentsAndSpellsTheDataRootOutWhenTheyDoNotNameIt) {
  const std::filesystem::path root = "/data/root";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"--data-dir", "/x"}, {"--data-dir", "/x"}},
      {{"--data-dir", "/x", "invite.crvt"}, {"--data-dir", "/x", "invite.crvt"}},
      {{}, {"--data-dir", "/data/root"}},
      {{"crvt://join/abc"}, {"--data-dir", "/data/root", "crvt://join/abc"}},
      {{"--data-dir=/y"}, {"--data-dir", "/data/root", "--data-dir=/y"}},
  };
  for (const auto& c : cases) {
    const auto command = restart_command(root, c.args);
    EXPECT_EQ(command.args, c.expected);
    EXPECT_EQ(command.executable, std::filesystem::read_symlink("/proc/self/exe"));
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child plays a program whose loop is stuck: its watchdog fires, the child logs the
// restart line, ends with exit code 0, and the new instance starts with the same arguments.
TEST(WatchdogTest, AStuckProgramEndsWithCodeZeroAndStartsAgainWithItsArguments) {
  const auto folder = std::filesystem::temp_directory_path() / ("watchdog-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto out = folder / "relaunched-with.txt";
  const auto log_file = folder / "log.txt";
  const RestartCommand command{"/bin/sh",
                               {"-c", "printf '%s\\n' \"$@\" > '" + out.string() + "'", "corvetail", "--data-dir",
                                "/a root/with spaces", "invite.crvt"}};

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto logger = std::make_shared<spdlog::logger>(
        "corvetail", std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file.string()));
    spdlog::set_default_logger(logger);
    SteppedClock time;
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(time.now);
    std::atomic<bool> stopped{false};
    run_watchdog(progress, stopped, time.clock(), [&] { restart_program(command, kWatchdogLine); });
    ::_exit(3);  // only if the restart returned
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(read_file(log_file).find(kWatchdogLine), std::string::npos) << "the line is on disk before the exit";

  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (read_file(out).empty() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(out), "--data-dir\n/a root/with spaces\ninvite.crvt\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvetail::app
