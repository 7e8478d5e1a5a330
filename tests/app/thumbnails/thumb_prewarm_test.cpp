// The thumbnail prewarm over a real store on the hand-driven clock: its turn through the
// groups across cycles, its pauses, and the list read anew each cycle.
#include "app/thumbnails/thumb_prewarm.hpp"

#include <gtest/gtest.h>

#include "core/store/groups.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

TEST(ThumbPrewarmBatchTest, TakesTwoGroupsInTurnAcrossCycles) {
  struct Case {
    std::size_t groups;
    std::vector<std::vector<std::size_t>> cycles;  // positions of successive cycles
  };
  const Case cases[] = {
      {1, {{0}, {0}, {0}}},                         // the one group every cycle
      {2, {{0, 1}, {0, 1}}},
      {5, {{0, 1}, {2, 3}, {4, 0}, {1, 2}}},        // wrapping round
      {0, {{}, {}}},                                // nothing to do
  };
  for (const auto& c : cases) {
    std::size_t offset = 0;
    for (const auto& expected : c.cycles) {
      const auto batch = prewarm_batch(offset, c.groups);
      EXPECT_EQ(batch, expected) << c.groups << " groups, offset " << offset;
      if (c.groups > 0) offset = (offset + batch.size()) % c.groups;
    }
  }
}

class ThumbPrewarmTaskTest : public ::testing::Test {
 protected:
  void add_group(const std::string& id) {
    core::Group group;
    group.id = id;
    group.name = id;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }

  std::unique_ptr<testing::TaskDriver> start() {
    const auto started = timers->now();
    return std::make_unique<testing::TaskDriver>(
        timers, p2p::boxed(thumb_prewarm_task(timers, store, [this, started](std::string group_id) -> p2p::Task<void> {
          const auto at = std::chrono::duration_cast<std::chrono::seconds>(timers->now() - started).count();
          reconciled.emplace_back(std::move(group_id), at);
          // A reconciliation takes time of its own; the next group waits for its end.
          co_await timers->sleep(5s);
        })));
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = core::open_store(folder / "db").value();
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::vector<std::pair<std::string, std::int64_t>> reconciled;  // group, seconds after start
};

TEST_F(ThumbPrewarmTaskTest, TwoGroupsACycleOneAfterTheOtherWithItsPauses) {
  for (const char* id : {"g0", "g1", "g2"}) add_group(id);
  auto task = start();
  task->advance(119s, 1s);
  EXPECT_TRUE(reconciled.empty()) << "nothing in the first two minutes";
  task->advance(1500s, 1s);
  // 120: g0, which takes 5 s; 30 s later g1; 30 s later the 600 s pause; then g2 and g0, …
  EXPECT_EQ(reconciled, (std::vector<std::pair<std::string, std::int64_t>>{
                            {"g0", 120}, {"g1", 155}, {"g2", 790}, {"g0", 825}, {"g1", 1460}, {"g2", 1495}}));
}

TEST_F(ThumbPrewarmTaskTest, TheListIsReadAnewEachCycle) {
  auto task = start();
  task->advance(800s, 1s);
  EXPECT_TRUE(reconciled.empty()) << "without groups the task only waits";
  add_group("g0");
  task->advance(600s, 1s);
  ASSERT_EQ(reconciled.size(), 1u) << "a group added is taken at the next cycle";
  EXPECT_EQ(reconciled[0].first, "g0");
}

}  // namespace
}  // namespace corvetail::app
