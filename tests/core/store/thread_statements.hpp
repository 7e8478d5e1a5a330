#pragma once
// How many statements one thread runs on a store, through any of its connections (the readers
// and the writer): the test registers SQLite's own statement trace on each for as long as the
// counter lives, and counts the statements the chosen thread steps into. Work handed to another
// thread (the blocking pool) is not counted.
#include <sqlite3.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core::testing {

class ThreadStatements {
 public:
  /// Counts what `thread` runs from now on.
  explicit ThreadStatements(SqliteStore& store, std::thread::id thread = std::this_thread::get_id())
      : store_(store), thread_(thread) {
    trace(SQLITE_TRACE_STMT);
  }
  ~ThreadStatements() { trace(0); }
  ThreadStatements(const ThreadStatements&) = delete;
  ThreadStatements& operator=(const ThreadStatements&) = delete;

  std::size_t count() const { return count_.load(); }

 private:
  void trace(unsigned mask) {
    // Held together, the guards are every connection of the store once.
    auto writer = store_.lock_writer();
    std::vector<ReadGuard> readers;
    for (std::size_t i = 0; i < store_.reader_count(); ++i) readers.push_back(store_.acquire_read_connection());
    auto* callback = mask == 0 ? nullptr : &ThreadStatements::note;
    sqlite3_trace_v2(writer->raw(), mask, callback, this);
    for (const auto& reader : readers) sqlite3_trace_v2(reader->raw(), mask, callback, this);
  }
  static int note(unsigned, void* self, void*, void*) {
    auto* statements = static_cast<ThreadStatements*>(self);
    if (std::this_thread::get_id() == statements->thread_) ++statements->count_;
    return 0;
  }

  SqliteStore& store_;
  std::thread::id thread_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace corvetail::core::testing
