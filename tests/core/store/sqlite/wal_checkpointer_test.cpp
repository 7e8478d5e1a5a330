// The store's own checkpointer: commits past the threshold are copied back into the database
// file by its thread, the log then starts over instead of growing with every write, and every
// commit is still there after the store is closed and opened again.
#include "core/store/sqlite/wal_checkpointer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/store/sqlite/sqlite_store.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

// Rows of about one page each, enough for a log past the checkpoint threshold.
constexpr int kRowsPerBatch = WalCheckpointer::kThresholdFrames + 200;

void write_batch(SqliteStore& store) {
  auto writer = store.lock_writer();
  auto done = in_transaction(*writer, TransactionKind::Immediate, [](Connection& connection) -> Result<bool> {
    for (int i = 0; i < kRowsPerBatch; ++i) {
      auto insert = connection.prepare("INSERT INTO filler (b) VALUES (randomblob(3500))");
      if (!insert) return tl::unexpected(insert.error());
      if (auto run = insert->execute(); !run) return tl::unexpected(run.error());
    }
    return true;
  });
  ASSERT_TRUE(done) << done.error().message;
}

std::uintmax_t size_of(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// The checkpoint happens on its own thread. Its first visible effect is the database file
// growing by the copied pages; it is over once a passive checkpoint of the test's own is no longer
// refused (the thread holds the checkpoint lock while it copies) and finds the whole log copied.
// The writer's next commit may start the log over only then. Bounded wait.
bool log_copied_back(const fs::path& database, std::uintmax_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto pause = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::chrono::steady_clock::now() < deadline;
  };
  while (size_of(database) < bytes) {
    if (!pause()) return false;
  }
  sqlite3* probe = nullptr;
  if (sqlite3_open_v2(database.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(probe);
    return false;
  }
  bool copied = false;
  for (;;) {
    int log_frames = -1;
    int copied_frames = -1;
    const int rc = sqlite3_wal_checkpoint_v2(probe, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied_frames);
    if (rc == SQLITE_OK && log_frames == copied_frames) {
      copied = true;
      break;
    }
    if (!pause()) break;
  }
  sqlite3_close_v2(probe);
  return copied;
}

TEST(WalCheckpointer, CopiesTheLogBackOffTheWriterSoTheLogStartsOverAndNoCommitIsLost) {
  corvetail::testing::TempFolder folder;
  const fs::path database = folder / "db" / kDatabaseFileName;
  const fs::path log = database.string() + "-wal";
  {
    auto opened = open_store(folder / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    SqliteStore& store = **opened;
    ASSERT_TRUE(store.lock_writer()->exec("CREATE TABLE filler (b BLOB)"));
    const std::uintmax_t batch_bytes = std::uintmax_t{kRowsPerBatch} * 3500;

    write_batch(store);
    ASSERT_TRUE(log_copied_back(database, batch_bytes)) << "the first batch was never checkpointed";
    const std::uintmax_t log_after_one = size_of(log);
    ASSERT_GT(log_after_one, batch_bytes);

    for (int batch = 2; batch <= 3; ++batch) {
      write_batch(store);
      ASSERT_TRUE(log_copied_back(database, batch * batch_bytes)) << "batch " << batch << " was never checkpointed";
    }
    // Each batch overwrote the log from its start: three batches, one batch's length.
    EXPECT_LT(size_of(log), log_after_one + log_after_one / 10);
  }
  auto reopened = open_store(folder / "db");
  ASSERT_TRUE(reopened) << reopened.error().message;
  auto reader = (*reopened)->acquire_read_connection();
  auto count = reader->prepare("SELECT COUNT(*) FROM filler");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(count->column_int(0).value_or(-1), 3 * kRowsPerBatch);
}

}  // namespace
}  // namespace corvetail::core
