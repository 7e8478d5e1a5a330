#pragma once
// SQLite's default VFS with one catch: once armed, the first write to a main database file is
// held until released. In WAL mode only a checkpoint writes the database file, so this holds
// a checkpoint halfway, on whichever thread runs it.
//
// It is registered as the default VFS for as long as it lives: connections opened meanwhile
// use it, and must be closed before it goes.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace corvetail::testing {

class StallingVfs {
 public:
  StallingVfs();
  StallingVfs(const StallingVfs&) = delete;
  StallingVfs& operator=(const StallingVfs&) = delete;
  /// Releases a held write and gives the default back to SQLite's own VFS.
  ~StallingVfs();

  void arm();
  /// The thread whose write is held, once one is; nothing when `bound` passed first.
  std::optional<std::thread::id> wait_until_stalled(std::chrono::milliseconds bound);
  /// Lets the held write, and every later one, through.
  void release();

 private:
  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags);
  static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);
  void stall_if_armed();

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
  sqlite3_io_methods methods_{};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool released_ = false;
  std::optional<std::thread::id> stalled_;
};

}  // namespace corvetail::testing
