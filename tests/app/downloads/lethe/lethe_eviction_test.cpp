// The eviction over a real store and Lethe root: out-of-shard fragments go with their files,
// the capacity step waits for the 5 % margin and then evicts the oldest until the recorded
// total fits, and the loop runs only with the role on and a capacity, giving the quota the
// store's total after each pass.
#include "app/downloads/lethe/lethe_eviction.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/media/lethe_roots.hpp"
#include "core/store/lethe_fragments.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// The quota reads the capacity through this shared object, so a test can change it while the loop
// runs. Free space is a fixed 100 GiB, far above the byte counts used here, so it plays no part in
// the results.
struct Capacity final : core::LetheQuotaSources {
  std::uint64_t capacity = 0;
  std::uint64_t capacity_bytes() const override { return capacity; }
  std::uint64_t free_bytes() const override { return 100ull << 30; }
};

class LetheEvictionTest : public core::testing::StoreTest {
 protected:
  /// A fragment of `size` recorded bytes stored at `stored_at`, with its file and type beside it.
  void keep(const std::string& cid, std::int64_t size, std::int64_t stored_at) {
    // The recorded size and the file are independent: the file holds one byte whatever `size`
    // says. The totals in these tests are therefore those of the rows, not of the disk.
    core::testing::ok(core::insert_lethe_fragment(store(), cid, "video/mp4", size, "", 0));
    exec("UPDATE lethe_fragments SET stored_at = " + std::to_string(stored_at) + " WHERE cid = '" + cid + "'");
    const auto path = file(cid);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    std::ofstream(path.parent_path() / (cid + ".mime")) << "video/mp4";
  }
  std::filesystem::path file(const std::string& cid) {
    return core::lethe_fragment_path(core::pick_lethe_root(data_.path(), cid), cid);
  }
  std::vector<std::string> kept() {
    auto rows = core::testing::ok(core::list_lethe_fragment_shards(store()));
    std::vector<std::string> cids;
    for (const auto& row : rows) cids.push_back(row.cid);
    std::sort(cids.begin(), cids.end());
    return cids;
  }
  // Either file counts as present, so an evicted fragment passes only once both the data and the
  // type file are gone.
  bool files_of(const std::string& cid) {
    return std::filesystem::exists(file(cid)) || std::filesystem::exists(file(cid).parent_path() / (cid + ".mime"));
  }

  corvetail::testing::TempFolder data_;
};

TEST_F(LetheEvictionTest, TheStoreIsHeldToItsShardAndToItsCapacity) {
  const auto id = [](const char* start) { return std::string(start) + std::string(64 - std::strlen(start), '0'); };
  struct Case {
    const char* name;
    // The sizes are recorded with rising times from 1000, so the position in this list is the age
    // that decides who goes first.
    std::vector<std::pair<std::string, std::int64_t>> sizes;  // in stored order, oldest first
    std::uint64_t capacity;
    std::vector<std::string> prefixes;
    std::uint8_t bits;
    std::vector<std::string> left;
  };
  // The mark for 100 is 105, so 104 stays although it is over the capacity. 106 is over the mark,
  // and dropping the oldest 10 leaves 96, which fits. With 35 the total of 60 falls to 50 and then
  // 30, and stops there; with 25 that last 30 is still too much, so nothing is left. The two width
  // 8 cases are far below their capacity, so they show the shard step alone, which ignores upper
  // and lower case.
  const std::vector<Case> cases{
      {"104 of 100: within the margin", {{id("a1"), 50}, {id("a2"), 54}}, 100, {""}, 0, {id("a1"), id("a2")}},
      {"106 of 100: the oldest go until 100 fits", {{id("b1"), 10}, {id("b2"), 46}, {id("b3"), 50}}, 100, {""}, 0,
       {id("b2"), id("b3")}},
      {"the budget of 35 over 10/20/30", {{id("c1"), 10}, {id("c2"), 20}, {id("c3"), 30}}, 35, {""}, 0, {id("c3")}},
      {"the budget of 25 over 10/20/30", {{id("c1"), 10}, {id("c2"), 20}, {id("c3"), 30}}, 25, {""}, 0, {}},
      {"width 8 with ab: AB12 stays, ac12 goes", {{"AB12" + std::string(60, '0'), 1}, {"ac12" + std::string(60, '0'), 1}},
       1000, {"ab"}, 8, {"AB12" + std::string(60, '0')}},
      {"width 8 without prefixes: nothing is out of shard", {{id("ac"), 1}}, 1000, {}, 8, {id("ac")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This clears the rows and leaves the files of the former case on disk. The ids `c1` to `c3`
    // are used twice, and `keep` writes their files again.
    exec("DELETE FROM lethe_fragments");
    std::int64_t at = 1000;
    for (const auto& [cid, size] : c.sizes) keep(cid, size, at++);
    run_lethe_eviction(store(), data_.path(), c.capacity, c.prefixes, c.bits);
    auto expected = c.left;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept(), expected);
    for (const auto& [cid, size] : c.sizes) {
      const bool left = std::find(expected.begin(), expected.end(), cid) != expected.end();
      EXPECT_EQ(files_of(cid), left) << cid;
    }
  }
}

// A twentieth of 100 is 5, which gives 105. The first value is 50 GiB plus 2.5 GiB. For the
// largest value the sum would wrap round to a small mark, and a store far below its capacity would
// be evicted, so it stays at the maximum.
TEST(LetheEvictionMark, TheHighWaterMarkIsTheCapacityAndATwentiethSaturating) {
  EXPECT_EQ(lethe_high_water_mark(53'687'091'200ull), 56'371'445'760ull);
  EXPECT_EQ(lethe_high_water_mark(100), 105u);
  EXPECT_EQ(lethe_high_water_mark(~0ull), ~0ull);
}

TEST_F(LetheEvictionTest, TheLoopRunsEveryMinuteWithTheRoleOnAndACapacityThenRereadsTheUsage) {
  p2p::testing::LogCapture log(spdlog::level::info);
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto settings = std::make_shared<LetheSettingsCell>();
  auto space = std::make_shared<Capacity>();
  auto quota = core::LetheQuota::make(space, 0);
  // The quota starts at 90 while the rows below add up to 120. The 60 expected at the end can thus
  // come neither from this figure left as it was nor from subtracting the evicted 60 from it.
  ASSERT_EQ(quota->try_reserve(90)->commit(90), core::CommitOutcome::Committed);
  keep(std::string(64, 'a'), 60, 1);
  keep(std::string(64, 'b'), 60, 2);
  p2p::spawn(io, p2p::boxed(lethe_eviction_loop(
                     {core::SqliteStorePtr(std::shared_ptr<void>(), &store()), data_.path(), settings, quota, timers})));
  // Time moves first, then the loop gets its turn. `restart` is needed because an `io_context`
  // that ran out of work counts as stopped, and `poll` would return without running anything.
  const auto minute = [&] {
    timers->advance(60s);
    io.restart();
    io.poll();
  };
  // The loop gets a turn before time moves, so that its first wait is in place when the first
  // minute passes.
  io.poll();
  space->capacity = 100;
  minute();
  EXPECT_EQ(kept().size(), 2u) << "the role is off";
  settings->set({true, 0, {}});
  space->capacity = 0;
  minute();
  EXPECT_EQ(kept().size(), 2u) << "no capacity, no limit";
  space->capacity = 100;
  timers->advance(59s);
  io.poll();
  EXPECT_EQ(kept().size(), 2u);
  minute();
  // 120 recorded bytes are over the mark of 105, so the older `a` goes, and the remaining 60 fit.
  EXPECT_EQ(kept(), std::vector<std::string>{std::string(64, 'b')});
  EXPECT_EQ(log.lines_with("[LETHE-EVICT] LRU removed 1 fragments (used 0MB → cap 0MB bytes)").size(), 1u);
  EXPECT_EQ(quota->committed(), 60u) << "the store's total after the pass";
}

}  // namespace
}  // namespace corvetail::app::downloads
