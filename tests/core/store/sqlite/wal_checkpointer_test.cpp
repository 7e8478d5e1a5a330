// The store's own checkpointer, on a store whose database has small pages so that long logs
// take little disk: commits past the threshold are copied back off the writer, the log starts
// over after each batch instead of growing, a reader on an older snapshot holds it only while
// it reads, writes that never pause still leave a bounded log, no commit waits for a
// checkpoint, no commit is ever lost, a round that found the writer's mutex held runs again
// once it is free, a wipe cuts even a short log to nothing, once a reader on it lets go, and
// writes that never pause hold a wipe back for a few seconds of backing off at most.
#include "core/store/sqlite/wal_checkpointer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/store/sqlite/sqlite_store.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/store/sqlite/stalling_vfs.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPageBytes = 512;
constexpr int kRoundFrames = WalCheckpointer::kRoundFrames;
constexpr int kBoundFrames = WalCheckpointer::kBoundFrames;
// One frame a row: a blob that fills most of a page.
constexpr const char* kInsertRow = "INSERT INTO filler (b) VALUES (randomblob(400))";

std::uintmax_t size_of(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

std::uintmax_t log_bytes_of(int frames) { return 32 + std::uintmax_t(frames) * (kPageBytes + 24); }

// One transaction of `rows` rows on the writer connection.
Result<bool> insert_rows(Connection& writer, int rows) {
  return in_transaction(writer, TransactionKind::Immediate, [rows](Connection& connection) -> Result<bool> {
    for (int i = 0; i < rows; ++i) {
      auto insert = connection.prepare(kInsertRow);
      if (!insert) return tl::unexpected(insert.error());
      if (auto run = insert->execute(); !run) return tl::unexpected(run.error());
    }
    return true;
  });
}

std::int64_t query_int(Connection& connection, const char* sql) {
  auto stmt = connection.prepare_uncached(sql);
  EXPECT_TRUE(stmt) << stmt.error().message;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  return stmt->column_int(0).value_or(-1);
}

class SmallPagedStore : public ::testing::Test {
 protected:
  // The database file exists before the store opens it, with small pages and a table to fill.
  void SetUp() override {
    fs::create_directories(folder_ / "db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
    const std::string setup = "PRAGMA page_size=" + std::to_string(kPageBytes) +
                              "; PRAGMA journal_mode=WAL; PRAGMA user_version=7; CREATE TABLE filler (b BLOB);";
    ASSERT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    open();
  }

  void open() {
    auto opened = open_store(folder_ / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
  }

  fs::path database() const { return folder_ / "db" / kDatabaseFileName; }
  fs::path log() const { return database().string() + "-wal"; }

  void write_rows(int rows) {
    auto done = insert_rows(*store_->lock_writer(), rows);
    ASSERT_TRUE(done) << done.error().message;
  }

  void settle() { ASSERT_TRUE(store_->checkpointer().wait_until_idle(30s)) << "the checkpointer never settled"; }

  // Frames the log holds now, seen by a connection of the test's own that has read the database
  // first (a connection that never read it checkpoints nothing and reports -1).
  int log_frames() {
    sqlite3* probe = nullptr;
    EXPECT_EQ(sqlite3_open(database().c_str(), &probe), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(probe, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    int frames = -1;
    int copied = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(probe, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied), SQLITE_OK);
    sqlite3_close(probe);
    return frames;
  }

  std::int64_t stored_rows() {
    auto reader = store_->acquire_read_connection();
    return query_int(*reader, "SELECT COUNT(*) FROM filler");
  }

  corvetail::testing::TempFolder folder_;
  SqliteStorePtr store_;
};

TEST_F(SmallPagedStore, EachBatchIsCopiedBackOffTheWriterAndTheLogStartsOverEveryTime) {
  // The writer's own automatic checkpoint is off: the hook took its place.
  EXPECT_EQ(query_int(*store_->lock_writer(), "PRAGMA wal_autocheckpoint"), 0);
  const int rows = kRoundFrames + kRoundFrames / 5;
  std::uintmax_t log_after_one = 0;
  for (int batch = 1; batch <= 3; ++batch) {
    write_rows(rows);
    settle();
    // Started over and primed with its first frame, so the writer's next commit syncs nothing.
    EXPECT_EQ(log_frames(), 1) << "batch " << batch;
    if (batch == 1) log_after_one = size_of(log());
    EXPECT_GE(size_of(database()), std::uintmax_t(batch) * rows * kPageBytes) << "batch " << batch;
  }
  EXPECT_GT(log_after_one, log_bytes_of(rows));
  EXPECT_LE(size_of(log()), log_after_one) << "a batch was appended to the log instead of overwriting it";

  store_.reset();
  open();
  EXPECT_EQ(stored_rows(), 3 * rows);
  EXPECT_EQ(query_int(*store_->lock_writer(), "PRAGMA user_version"), 7) << "the log's first frame changed a value";
}

TEST_F(SmallPagedStore, AReaderOnAnOlderSnapshotHoldsTheLogOnlyUntilItLetsGo) {
  write_rows(10);
  {
    auto reader = store_->acquire_read_connection();
    auto scan = reader->prepare("SELECT b FROM filler");
    ASSERT_TRUE(scan && *scan->step());  // stepped, not reset: its snapshot stays open
    write_rows(kRoundFrames + 100);
    settle();
    EXPECT_GT(log_frames(), kRoundFrames) << "the log started over under a reader still using it";
    EXPECT_EQ(query_int(*store_->acquire_read_connection(), "SELECT COUNT(*) FROM filler"), kRoundFrames + 110);
  }
  write_rows(1);  // the next commit asks again
  settle();
  EXPECT_EQ(log_frames(), 1);
  EXPECT_EQ(stored_rows(), kRoundFrames + 111);
}

TEST_F(SmallPagedStore, WritesThatNeverPauseLeaveABoundedLogAndLoseNothing) {
  const int commits = 6 * kBoundFrames;
  std::uintmax_t longest = 0;
  for (int i = 0; i < commits; ++i) {
    ASSERT_TRUE(store_->lock_writer()->exec(kInsertRow));
    longest = std::max(longest, size_of(log()));
  }
  // The bound plus what the writer commits during the round that notices it: a few tenths of
  // the bound, up to a bound more when the disk is slow to sync. Left alone, the log would
  // hold everything written here, some fifteen bounds.
  EXPECT_LT(longest, log_bytes_of(4 * kBoundFrames));
  settle();
  store_.reset();
  open();
  EXPECT_EQ(stored_rows(), commits);
}

TEST_F(SmallPagedStore, AFloodsLogIsCutBackOnceTheWriterIsIdle) {
  write_rows(kBoundFrames + kRoundFrames);
  EXPECT_GT(size_of(log()), log_bytes_of(kBoundFrames));
  settle();
  EXPECT_LE(size_of(log()), log_bytes_of(1)) << "the log kept the flood's length";
  EXPECT_EQ(stored_rows(), kBoundFrames + kRoundFrames);
}

// The store opened on a VFS that can hold a checkpoint halfway, in the database file's write.
class HeldCheckpoint : public SmallPagedStore {
 protected:
  // A failed test must not leave the checkpointer's thread held while the store ends.
  void TearDown() override {
    vfs_.release();
    store_.reset();
  }

  corvetail::testing::StallingVfs vfs_;  // made before SetUp opens the store
};

TEST_F(HeldCheckpoint, CommitsGoOnWhileACheckpointIsHeldHalfway) {
  vfs_.arm();
  const int first_batch = kRoundFrames + 10;
  const int single_commits = 2 * kRoundFrames;
  // The message path on a thread of its own, so that the test sees a commit that is held: the
  // batch that wakes the checkpointer, then, once its checkpoint is held, a commit a message.
  auto writer = std::async(std::launch::async, [&] {
    write_rows(first_batch);
    if (!vfs_.wait_until_stalled(30s)) return std::this_thread::get_id();
    for (int i = 0; i < single_commits; ++i) {
      if (!store_->lock_writer()->exec(kInsertRow)) ADD_FAILURE() << "commit " << i << " failed";
    }
    return std::this_thread::get_id();
  });
  const auto held_thread = vfs_.wait_until_stalled(30s);
  const bool writer_finished = writer.wait_for(30s) == std::future_status::ready;
  vfs_.release();
  ASSERT_TRUE(held_thread) << "no checkpoint wrote the database file";
  ASSERT_TRUE(writer_finished) << "a commit waited for the checkpoint";
  EXPECT_NE(*held_thread, writer.get()) << "the writer ran the checkpoint inside a commit";

  settle();
  EXPECT_EQ(log_frames(), 1) << "the log did not start over once the checkpoint was let go";
  EXPECT_EQ(stored_rows(), first_batch + single_commits);
}

// The checkpointer's pause before it runs a round again, in the test's hands: the test sees the
// pause begin, and the pause lasts until the test ends it.
class HandPause {
 public:
  void sleep() {
    std::unique_lock lock(mutex_);
    asleep_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return ended_; });
  }
  bool wait_until_asleep(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return asleep_; });
  }
  /// Ends this pause and lets every later one through.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asleep_ = false;
  bool ended_ = false;
};

// The database's writer and checkpointer of the test's own (the store is closed), the writer's
// mutex in the test's hands and the checkpointer's pause too.
class HeldWriter : public SmallPagedStore {
 protected:
  void SetUp() override {
    SmallPagedStore::SetUp();
    store_.reset();
    auto writer = open_connection(database(), "writer ");
    ASSERT_TRUE(writer) << writer.error().message;
    writer_ = std::move(*writer);
    auto own = open_checkpoint_connection(database());
    ASSERT_TRUE(own) << own.error().message;
    checkpointer_ = std::make_unique<WalCheckpointer>(std::move(*own), *writer_, writer_mutex_, log(),
                                                      [this](std::chrono::milliseconds) { pause_.sleep(); });
  }
  // A failed test must not leave the checkpointer's thread in its pause while it ends.
  void TearDown() override {
    pause_.end();
    checkpointer_.reset();
  }

  HandPause pause_;
  WriterMutex writer_mutex_;
  std::unique_ptr<Connection> writer_;
  std::unique_ptr<WalCheckpointer> checkpointer_;
};

// The commit that wakes a round may still hold the writer mutex when the round wants it, and no
// later commit may come to ask again. Here the writer holds its mutex across its commit until
// the round has paused, so the round always finds it held: once the mutex is free, the round
// runs again and the log starts over.
TEST_F(HeldWriter, ARoundThatFoundTheWriterMutexHeldRunsAgainOnceItIsFree) {
  {
    std::lock_guard held(writer_mutex_);
    auto done = insert_rows(*writer_, kRoundFrames + 10);
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_TRUE(pause_.wait_until_asleep(30s)) << "the round that found the writer mutex held never paused to run again";
  }
  EXPECT_GT(log_frames(), kRoundFrames) << "the log started over under the writer's mutex";
  pause_.end();
  ASSERT_TRUE(checkpointer_->wait_until_idle(30s)) << "the checkpointer never settled";
  EXPECT_EQ(log_frames(), 1) << "the log did not start over once the writer let go";
}

// A log too short for any round holds every earlier image of the pages written since it started
// over. A wipe cuts it to its one fresh frame: at once when nobody reads it, and, when a reader
// is still on it, in the round run again once that reader has let go.
TEST_F(HeldWriter, AWipeCutsEvenAShortLogToNothingOnceNobodyReadsIt) {
  const auto wipe_and_settle = [this] {
    checkpointer_->wipe_log();
    ASSERT_TRUE(checkpointer_->wait_until_idle(30s)) << "the checkpointer never settled";
  };
  {
    std::lock_guard held(writer_mutex_);
    ASSERT_TRUE(insert_rows(*writer_, 20));
  }
  EXPECT_GT(size_of(log()), log_bytes_of(20));
  wipe_and_settle();
  EXPECT_EQ(size_of(log()), log_bytes_of(1));

  {
    std::lock_guard held(writer_mutex_);
    ASSERT_TRUE(insert_rows(*writer_, 20));
  }
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM filler;", nullptr, nullptr, nullptr), SQLITE_OK);
  checkpointer_->wipe_log();
  const bool paused = pause_.wait_until_asleep(30s);
  const auto held_log = size_of(log());
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ASSERT_TRUE(paused) << "the wipe that met a reader never paused to run again";
  EXPECT_GT(held_log, log_bytes_of(20)) << "the log was cut under a reader still on it";
  pause_.end();
  ASSERT_TRUE(checkpointer_->wait_until_idle(30s)) << "the checkpointer never settled";
  EXPECT_EQ(size_of(log()), log_bytes_of(1)) << "the log was not cut once the reader let go";
  EXPECT_EQ(query_int(*writer_, "SELECT COUNT(*) FROM filler"), 40);
}

// The checkpointer's pauses on a clock of the test's own: each is counted and moves that clock
// on at once, so a minute of them passes in the time the rounds themselves take. Each waits for
// the writer's next commit (a second at most): that clock then runs no faster than the writes it
// is to meet, though the writer's thread may be kept waiting by a loaded machine.
struct CountedPauses {
  std::atomic<int> count{0};
  std::atomic<std::int64_t> waited_ms{0};
  std::atomic<int> writes{0};
  void sleep(std::chrono::milliseconds pause) {
    count.fetch_add(1);
    waited_ms.fetch_add(pause.count());
    const auto seen = writes.load();
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (writes.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
};

// The database's writer and checkpointer of the test's own, the checkpointer pausing on the
// test's clock.
class SteadyWriter : public SmallPagedStore {
 protected:
  void SetUp() override {
    SmallPagedStore::SetUp();
    store_.reset();
    auto writer = open_connection(database(), "writer ");
    ASSERT_TRUE(writer) << writer.error().message;
    writer_ = std::move(*writer);
    auto own = open_checkpoint_connection(database());
    ASSERT_TRUE(own) << own.error().message;
    checkpointer_ = std::make_unique<WalCheckpointer>(std::move(*own), *writer_, writer_mutex_, log(),
                                                      [this](std::chrono::milliseconds pause) { pauses_.sleep(pause); });
  }
  void TearDown() override { checkpointer_.reset(); }

  CountedPauses pauses_;
  WriterMutex writer_mutex_;
  std::unique_ptr<Connection> writer_;
  std::unique_ptr<WalCheckpointer> checkpointer_;
};

// A draft deleted while messages keep coming: the writer commits one row after another and
// holds its mutex through each, as a busy message path does, for a minute of the checkpointer's
// clock. The wipe it asked for backs off and, a few seconds on, takes the writer's mutex ahead of
// its next commit: the log is cut to its one fresh frame while the writes still go on (the only
// way its file gets shorter), and every row written is stored.
TEST_F(SteadyWriter, AWipeUnderWritesThatNeverPauseIsDoneWithinSecondsAndLosesNothing) {
  constexpr std::int64_t kMinuteMs = 60'000;
  {
    std::lock_guard held(writer_mutex_);
    ASSERT_TRUE(insert_rows(*writer_, 200));
  }
  const auto log_before = size_of(log());
  std::atomic<bool> cut{false};
  int pauses_at_cut = 0;
  std::int64_t waited_at_cut = 0;
  int written = 0;
  checkpointer_->wipe_log();
  const auto writes_end = std::chrono::steady_clock::now() + 60s;
  while (!cut && pauses_.waited_ms.load() < kMinuteMs && std::chrono::steady_clock::now() < writes_end) {
    std::lock_guard held(writer_mutex_);
    ASSERT_TRUE(writer_->exec(kInsertRow));
    ++written;
    pauses_.writes.fetch_add(1);
    std::this_thread::sleep_for(300us);
    if (size_of(log()) < log_before) {
      cut = true;
      pauses_at_cut = pauses_.count.load();
      waited_at_cut = pauses_.waited_ms.load();
    }
  }
  std::cout << "wipe under steady writes: " << (cut ? "done" : "not done") << " after " << pauses_.count.load()
            << " pauses, " << pauses_.waited_ms.load() << " ms of the checkpointer's clock, " << written
            << " rows written meanwhile\n";
  ASSERT_TRUE(cut) << "the log was never cut while the writes went on: " << pauses_.count.load() << " tries in "
                   << pauses_.waited_ms.load() << " ms of pauses";
  EXPECT_LE(waited_at_cut, 2 * WalCheckpointer::kWipeTakesWriter.count()) << "ms the wipe waited";
  EXPECT_LE(pauses_at_cut, 8) << "tries before the wipe was done";
  ASSERT_TRUE(checkpointer_->wait_until_idle(30s)) << "the checkpointer never settled";
  EXPECT_EQ(query_int(*writer_, "SELECT COUNT(*) FROM filler"), 200 + written);
}

}  // namespace
}  // namespace corvetail::core
