// The registry's five-minute save on the hand-driven clock, read back as the next start reads
// it: the four reachability values and the entry order survive, nothing is written before
// 300 s, no temporary file stays behind, and a save that cannot be written is logged and keeps
// the previous file.
#include "app/periodic_tasks/lethe_registry_save.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/media/lethe_registry_file.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using core::LetheReachability;

/// Polls the task until `done` holds (the save runs on the blocking pool); bounded.
template <class Done>
bool poll_until(testing::TaskDriver& driver, Done done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < until) {
    driver.poll();
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(LetheRegistrySave, TheRegistryIsSavedEveryFiveMinutesAndReadBackAtTheNextStart) {
  const std::int64_t now = 1'700'000'000;
  corvetail::testing::TempFolder folder;
  const auto path = folder.path() / "cuenta" / core::kLetheRegistryFileName;
  auto registry = std::make_shared<swarm_task::LetheRegistry>();
  std::vector<core::LethePeer> kept;
  for (auto reachability : {LetheReachability::Closed, LetheReachability::Open, LetheReachability::Relay,
                            LetheReachability::Unknown}) {
    kept.push_back({p2p::PeerId::random(), {"0a", "f3"}, 8, 50, 7, {"/ip4/203.0.113.4/tcp/4001"},
                    static_cast<std::uint64_t>(now - 60), reachability});
  }
  registry->use([&](swarm_task::LetheRegistry& held) {
    for (const auto& entry : kept) held.upsert(entry, now);
  });
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  testing::TaskDriver driver(timers, p2p::boxed(lethe_registry_save_task(registry, path, timers)));
  driver.advance(299s, 1s);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the first save is 300 s after start";
  driver.advance(1s, 1s);
  ASSERT_TRUE(poll_until(driver, [&] { return std::filesystem::exists(path); }));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "lethe_registry.json.tmp"));

  swarm_task::LetheRegistry next_start;
  load_lethe_registry_into(next_start, path, now);
  EXPECT_EQ(next_start.entries(), kept);

  // A later save that cannot be written (its temporary file's name is taken by a folder)
  // leaves the last good file in place and says why.
  p2p::testing::LogCapture log(spdlog::level::warn);
  std::filesystem::create_directory(path.parent_path() / "lethe_registry.json.tmp");
  std::filesystem::create_directory(path.parent_path() / "lethe_registry.json.tmp" / "x");
  registry->use([](swarm_task::LetheRegistry& held) { held.remove(held.entries().front().peer_id); });
  // The next period starts once the first save's job has answered, on its own thread: the
  // clock moves a second at a time until the second save has been tried.
  const auto tried = [&] { return !log.lines().empty(); };
  for (int second = 0; second < 1200 && !tried(); ++second) {
    driver.advance(1s, 1s);
    poll_until(driver, [&, until = std::chrono::steady_clock::now() + 2ms] {
      return tried() || std::chrono::steady_clock::now() > until;
    });
  }
  ASSERT_TRUE(tried());
  EXPECT_NE(log.lines().front().find("[LETHE] fallo guardando registry en " + path.string()), std::string::npos);
  load_lethe_registry_into(next_start, path, now);
  EXPECT_EQ(next_start.entries(), kept);
}

// The file is a cache between runs: what was seen over 1,800 s before the start is forgotten.
TEST(LetheRegistrySave, AStartForgetsNodesSeenOverHalfAnHourBefore) {
  const std::int64_t now = 1'700'000'000;
  corvetail::testing::TempFolder folder;
  const auto path = folder.path() / core::kLetheRegistryFileName;
  const core::LethePeer fresh{.peer_id = p2p::PeerId::random(), .last_seen = now - 1800};
  const core::LethePeer stale{.peer_id = p2p::PeerId::random(), .last_seen = now - 1801};
  ASSERT_TRUE(core::save_lethe_registry(path, {stale, fresh}));
  swarm_task::LetheRegistry registry;
  load_lethe_registry_into(registry, path, now);
  EXPECT_EQ(registry.entries(), std::vector<core::LethePeer>{fresh});
  load_lethe_registry_into(registry, folder.path() / "ninguno.json", now);
  EXPECT_TRUE(registry.entries().empty());
}

}  // namespace
}  // namespace corvetail::app
