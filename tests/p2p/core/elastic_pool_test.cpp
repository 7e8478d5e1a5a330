#include "p2p/core/elastic_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "tests/p2p/core/within_ten_seconds.hpp"

namespace corvetail::p2p {
namespace {

// A gate that jobs wait at until the test opens it, and that counts who arrived.
class PoolGate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  /// True once `count` jobs have arrived; false when they have not within the bound.
  bool await_arrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= count; });
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

using testing::within_ten_seconds;

TEST(ElasticPoolTest, ThreadsStartAsJobsArriveUpToTheCapAndTheRestWaitInLine) {
  ElasticPool pool("test-elastic", 3);
  EXPECT_EQ(pool.threads(), 0u) << "a pool with no work holds threads";
  PoolGate gate;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit([&] { gate.pass(); }));
  ASSERT_TRUE(gate.await_arrivals(3));
  EXPECT_EQ(pool.threads(), 3u);
  EXPECT_EQ(gate.arrived(), 3) << "more jobs run at once than the cap allows";
  gate.open();
  EXPECT_TRUE(gate.await_arrivals(5)) << "jobs waiting in line never ran";
}

TEST(ElasticPoolTest, AnIdleThreadTakesTheNextJobInsteadOfANewOneStarting) {
  ElasticPool pool("test-elastic", 4);
  std::mutex mutex;
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(pool.submit([&] {
      std::lock_guard lock(mutex);
      ran_on.insert(std::this_thread::get_id());
      done = true;
    }));
    // The job's thread counts as idle only once back from the job, a moment after `done`.
    ASSERT_TRUE(within_ten_seconds([&] { return done.load() && pool.idle_threads() == 1; }));
  }
  EXPECT_EQ(ran_on.size(), 1u) << "one job at a time needed one thread";
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(ElasticPoolTest, ThreadsIdleForTheirKeepAliveEndAndNewWorkStartsThemAgain) {
  ElasticPool pool("test-elastic", 2, std::chrono::milliseconds(1));
  PoolGate gate;
  ASSERT_TRUE(pool.submit([&] { gate.pass(); }));
  ASSERT_TRUE(pool.submit([&] { gate.pass(); }));
  ASSERT_TRUE(gate.await_arrivals(2));
  gate.open();
  EXPECT_TRUE(within_ten_seconds([&] { return pool.threads() == 0; })) << pool.threads() << " idle threads stayed";
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.submit([&] { ran = true; }));
  EXPECT_TRUE(within_ten_seconds([&] { return ran.load(); }));
}

TEST(ElasticPoolTest, DestroyingThePoolLetsRunningJobsFinishAndDropsTheWaitingOnes) {
  PoolGate gate;
  std::atomic<int> finished{0};
  auto waiting = std::make_shared<int>(0);
  std::thread opener;
  {
    ElasticPool pool("test-elastic", 1);
    ASSERT_TRUE(pool.submit([&] {
      gate.pass();
      ++finished;
    }));
    ASSERT_TRUE(pool.submit([&, waiting] { ++finished; }));
    ASSERT_TRUE(gate.await_arrivals(1));
    opener = std::thread([&] {
      // Opened only once the pool has begun to go: the job in line is dropped by then.
      while (waiting.use_count() > 1) std::this_thread::yield();
      gate.open();
    });
  }
  opener.join();
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(waiting.use_count(), 1) << "the waiting job was kept";
}

}  // namespace
}  // namespace corvetail::p2p
