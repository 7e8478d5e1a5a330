// The threads that watch the network loop: the keepalive's stall accounting, the watchdog's
// limit on a hand-driven clock that can stop the whole process, and a real restart of a stuck
// program in a child process.
#include "app/network_task/network_watchdog.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "app/program/logging.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

TEST(KeepaliveWatchTest, WarnsFromTheFourthStalledCheckAndNamesTheStallWhenTheLoopComesBack) {
  KeepaliveWatch watch(1000);
  struct Check {
    std::uint64_t progress;
    std::optional<std::string> warning;
    bool watched = true;  // false: the check's own sleep overran, the process was stopped
  };
  const std::vector<Check> checks = {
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
      // 15 s without a dispatch, then the process is stopped: the stopped time is no stall.
      {3000, std::nullopt},
      {3000, std::nullopt},
      {3000, std::nullopt},
      {3000, std::nullopt, false},
      {4000, std::nullopt},
      // A stall that goes on after a stop is counted on from where it was.
      {4000, std::nullopt},
      {4000, std::nullopt},
      {4000, std::nullopt, false},
      {4000, std::nullopt},
      {4000, "[KEEPALIVE] loop de red sin despachar 20s pese a keepalive encolado"},
  };
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(watch.check(checks[i].progress, checks[i].watched), checks[i].warning) << "check " << i;
  }
}

TEST(KeepaliveWatchTest, EachRoundOffersTheNoOpCommandAndAFullQueueLosesItQuietly) {
  p2p::testing::LogCapture log;
  auto [tx, rx] = p2p::channel<SwarmCommand>(1);
  auto progress = std::make_shared<std::atomic<std::uint64_t>>(5);
  KeepaliveWatch watch(5);
  keepalive_round(watch, tx, progress, true);
  keepalive_round(watch, tx, progress, true);  // the queue is full: the second one is dropped
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto first = rx.poll_recv(cx);
  ASSERT_TRUE(first.is_ready() && first->has_value());
  EXPECT_TRUE(std::holds_alternative<command::KeepAlive>((**first).value));
  EXPECT_TRUE(rx.poll_recv(cx).is_pending());
  EXPECT_TRUE(log.lines().empty());
}

/// A thread clock whose sleeps only move its time. A sleep may hold a stop of the whole process
/// (both clocks go on, the sleeper wakes that much later) or a step of the wall clock alone; after
/// each sleep `after_sleep` plays what the rest of the process did meanwhile.
struct SteppedClock {
  std::uint64_t now = 1'000'000;
  std::uint64_t boot = 50'000;
  int sleeps = 0;
  std::map<int, std::uint64_t> stopped_during;  // sleep number -> ms the process was stopped
  std::map<int, std::int64_t> wall_step_after;  // sleep number -> ms the wall clock is set by
  std::function<void()> after_sleep = [] {};
  ThreadClock clock() {
    return ThreadClock{[this](std::chrono::milliseconds d) {
                         ++sleeps;
                         const auto stop = stopped_during.contains(sleeps) ? stopped_during[sleeps] : 0;
                         now += static_cast<std::uint64_t>(d.count()) + stop;
                         boot += static_cast<std::uint64_t>(d.count()) + stop;
                         after_sleep();
                         if (wall_step_after.contains(sleeps)) now += wall_step_after[sleeps];
                       },
                       [this] { return now; }, [this] { return boot; }};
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
  // The loop moves on between checks; at the 40th check the clock reads before the progress.
  time.after_sleep = [&] {
    progress->store(time.sleeps == 40 ? time.now + 500'000 : time.now - 1000);
    if (time.sleeps == 60) stopped = true;
  };
  run_watchdog(progress, stopped, time.clock(), [&] { ++restarts; });
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(time.sleeps, 60);
  EXPECT_EQ(stalled_for_ms(10, 20), 0u);
  EXPECT_EQ(stalled_for_ms(90'001, 1), 90'000u);
}

// Only time the process ran counts. The loop, while it works, iterates a second before each
// check; the first check after a stop comes before the loop has run again, as the watchdog's
// thread may well wake first.
TEST(WatchdogTest, AStopOfTheWholeProcessIsNoStallOfTheLoop) {
  struct Case {
    const char* what;
    int loop_hangs_from;  // the first sleep after which the loop no longer moves; 0: never
    std::map<int, std::uint64_t> stopped_during;
    std::map<int, std::int64_t> wall_step_after;
    int restart_at;  // the check that restarts the program; 0: none within 40 checks
  };
  const std::vector<Case> cases = {
      {"a healthy loop in a process stopped 150 s", 0, {{3, 150'000}}, {}, 0},
      {"a healthy loop on a machine suspended an hour", 0, {{3, 3'600'000}}, {}, 0},
      {"a loop already hung before the stop: the 90 s are counted without it", 1, {{3, 150'000}}, {}, 8},
      {"a loop that hangs as the process goes on: 90 to 105 s of running later", 5, {{3, 150'000}}, {}, 10},
      {"a sleep late by half its period still counts", 1, {{2, 7'500}}, {}, 7},
      {"the wall clock set forward ten minutes just before a check", 0, {}, {{3, 600'000}}, 0},
  };
  for (const auto& c : cases) {
    SteppedClock time;
    time.stopped_during = c.stopped_during;
    time.wall_step_after = c.wall_step_after;
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(time.now);
    std::atomic<bool> stopped{false};
    time.after_sleep = [&] {
      const bool after_stop = time.stopped_during.contains(time.sleeps);
      const bool moving = c.loop_hangs_from == 0 || time.sleeps < c.loop_hangs_from;
      if (moving && !after_stop) progress->store(time.now - 1000);
      if (time.sleeps == 40) stopped = true;
    };
    int restarted_at = 0;
    run_watchdog(progress, stopped, time.clock(), [&] { restarted_at = time.sleeps; });
    EXPECT_EQ(restarted_at, c.restart_at) << c.what;
  }
}

/// The keepalive thread's clock, whose sleeps only move its time, playing stops of the whole
/// process where they fall in time: a sleep under way when one begins ends no sooner than the
/// stop does. Every sleep may end some time late besides, as on a loaded machine.
struct PausingClock {
  static constexpr std::uint64_t kStart = 50'000;
  std::uint64_t boot = kStart;
  std::uint64_t now = 1'000'000;
  std::map<std::uint64_t, std::uint64_t> stops;  // ms after the start -> ms the process stays stopped
  std::uint64_t late_every = 0;                  // ms every sleep ends late
  std::function<void()> after_sleep = [] {};
  ThreadClock clock() {
    return ThreadClock{[this](std::chrono::milliseconds d) {
                         auto end = boot + static_cast<std::uint64_t>(d.count());
                         for (const auto& [at, length] : stops) {
                           if (kStart + at >= boot && kStart + at < end) end = std::max(end, kStart + at + length);
                         }
                         end += late_every;
                         now += end - boot;
                         boot = end;
                         after_sleep();
                       },
                       [this] { return now; }, [this] { return boot; }};
  }
  /// Seconds since the start.
  std::uint64_t seconds() const { return (boot - kStart) / 1000; }
};

/// What the keepalive thread offered, in order: "keepalive", "echo check" or "other".
std::vector<std::string> offered(SwarmCommandReceiver& rx) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  std::vector<std::string> commands;
  for (auto next = rx.poll_recv(cx); next.is_ready() && next->has_value(); next = rx.poll_recv(cx)) {
    commands.push_back(std::holds_alternative<command::KeepAlive>((**next).value)               ? "keepalive"
                       : std::holds_alternative<command::ProbeAllConnections>((**next).value) ? "echo check"
                                                                                            : "other");
  }
  return commands;
}

TEST(KeepaliveTest, RoundsComeEveryFiveSecondsOnTheWatchersClockAndCountNoStallOverAStop) {
  p2p::testing::LogCapture log;
  auto [tx, rx] = p2p::channel<SwarmCommand>(64);
  PausingClock time;
  auto progress = std::make_shared<std::atomic<std::uint64_t>>(time.now);
  std::atomic<bool> stopped{false};
  core::WakeHorizon horizon;
  // The loop is busy for the first 17 s, the process is then stopped 150 s, and the loop
  // dispatches again once it runs.
  time.stops = {{17'000, 150'000}};
  time.after_sleep = [&] {
    if (time.seconds() >= 150) progress->store(time.now - 100);
    if (time.seconds() >= 180) stopped = true;
  };
  run_keepalive(progress, stopped, tx, time.clock(), horizon);
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  // A no-op command every round, and after the stop alone the echo check of every connection.
  std::vector<std::string> expected(6, "keepalive");
  expected.insert(expected.begin() + 3, "echo check");
  EXPECT_EQ(offered(rx), expected);
}

// The echo check of every connection follows each pause the peers may have noticed, wherever it
// fell in the thread's sleeps, and once; a wake a few seconds late, as every wake of a loaded
// machine, asks nothing, and nor does a pause too short to cost a connection.
TEST(KeepaliveTest, EchoChecksFollowEachPauseLongEnoughToCostAConnection) {
  struct Case {
    const char* what;
    std::uint64_t late_every;                  // ms every sleep of the run ends late
    std::map<std::uint64_t, std::uint64_t> stops;  // ms after the start -> ms stopped
    std::vector<std::uint64_t> echoes;         // the seconds after the start of each echo check
  };
  const std::vector<Case> cases = {
      {"a loaded machine: every sleep ends 3 s late", 3'000, {}, {}},
      {"a stop of 19 s", 0, {{10'000, 19'000}}, {}},
      {"a stop of 23 s that began 1 s into a keepalive period", 0, {{1'000, 23'000}}, {24}},
      {"a stop of 20 s that began half a second into a sleep", 0, {{40'500, 20'000}}, {60}},
      {"one stop of 150 s", 0, {{20'000, 150'000}}, {170}},
      {"two stops of 30 s, 20 s apart: each one asks", 0, {{10'000, 30'000}, {60'000, 30'000}}, {40, 90}},
      {"a machine crawling: every sleep ends 8 s late, asked once each 20 s lost", 8'000, {}, {27, 54, 81, 108, 135, 162, 189}},
      {"deep in swap: every sleep ends 40 s late", 40'000, {}, {41, 82, 123, 164}},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = p2p::channel<SwarmCommand>(256);
    PausingClock time;
    time.stops = c.stops;
    time.late_every = c.late_every;
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(time.now);
    std::atomic<bool> stopped{false};
    core::WakeHorizon horizon;
    // What a step offered is read at the next sleep's end, and stamped with that step's reading.
    std::vector<std::uint64_t> echoes;
    std::uint64_t stepped_at = 0;
    const auto read_offered = [&] {
      for (const auto& command : offered(rx)) {
        if (command == "echo check") echoes.push_back(stepped_at);
      }
    };
    time.after_sleep = [&] {
      read_offered();
      stepped_at = time.seconds();
      progress->store(time.now - 100);
      if (time.seconds() >= 200) stopped = true;
    };
    run_keepalive(progress, stopped, tx, time.clock(), horizon);
    read_offered();
    EXPECT_EQ(echoes, c.echoes) << c.what;
  }
}

// The keepalive thread notes each pause it asks the echoes for, from the wall clock: the
// catch-ups of the wake read the history up to the second the pause began (or the one before,
// the pause being measured to within a step), and a pause too short to cost a connection is not
// noted.
TEST(KeepaliveTest, APauseIsNotedForTheCatchUpsOfItsWakeFromTheSecondItBegan) {
  struct Case {
    const char* what;
    std::map<std::uint64_t, std::uint64_t> stops;  // ms after the start -> ms stopped
    std::uint64_t woke_s;                          // s after the start the process runs again
    std::optional<std::int64_t> began_s;           // s after the start the history is read up to; none: not noted
  };
  const std::vector<Case> cases = {
      {"a stop of 150 s from 17 s", {{17'000, 150'000}}, 167, 17},
      {"a stop of 40 s from half a second into a sleep", {{40'500, 40'000}}, 80, 40},
      {"a stop of 19 s", {{10'000, 19'000}}, 29, std::nullopt},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = p2p::channel<SwarmCommand>(256);
    PausingClock time;
    time.stops = c.stops;
    const auto start_s = static_cast<std::int64_t>(time.now / 1000);
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(time.now);
    std::atomic<bool> stopped{false};
    core::WakeHorizon horizon;
    // Stopped at the step after the wake's, which is the one that notes the pause.
    time.after_sleep = [&] {
      progress->store(time.now - 100);
      if (time.seconds() > c.woke_s) stopped = true;
    };
    run_keepalive(progress, stopped, tx, time.clock(), horizon);
    const auto asked_at = start_s + static_cast<std::int64_t>(c.woke_s) + 1;
    EXPECT_EQ(horizon.history_up_to(asked_at), c.began_s ? start_s + *c.began_s : asked_at) << c.what;
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child plays a program whose loop is stuck: its watchdog fires, the child logs the
// restart line, ends with exit code 0, and the new instance starts with the arguments and the
// page's address that were prepared for it.
TEST(WatchdogTest, AStuckProgramEndsWithCodeZeroAndStartsAgainWithItsArgumentsAndItsPage) {
  const auto folder = std::filesystem::temp_directory_path() / ("watchdog-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto out = folder / "relaunched-with.txt";
  const auto log_file = folder / kLogFileName;
  const std::string key(64, 'a');
  const ProgramRestart restart{
      RestartCommand{"/bin/sh",
                     {"-c", "printf '%s\\n' \"$@\" \"$CORVETAIL_UI_RESUME\" > '" + out.string() + "'", "corvetail",
                      "--data-dir", "/a root/with spaces", "--browser"}},
      [key] { return "http://127.0.0.1:4321/#key=" + key; }};

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The program's own log: its lines wait in the background writer's queue, which a process
    // ending at once never drains.
    auto log = install_logging(folder, *log_filter_from_text(kDefaultLogFilter));
    if (!log) ::_exit(4);
    SteppedClock time;
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(time.now);
    std::atomic<bool> stopped{false};
    run_watchdog(progress, stopped, time.clock(), [&] { restart_program(restart, kWatchdogLine); });
    ::_exit(3);  // only if the restart returned
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(read_file(log_file).find(kWatchdogLine), std::string::npos) << "the line is on disk before the exit";

  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (read_file(out).empty() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(out), "--data-dir\n/a root/with spaces\n--browser\n4321:" + key + "\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvetail::app
