#pragma once
// Copies the write-ahead log back into the database file on a thread of its own, so that no
// commit waits for it. SQLite's automatic checkpoint runs inside the commit that crosses its
// threshold, with its two fsyncs and the copy of every page: on the message path that is the
// whole latency tail. Here the writer's commit only notes the log's length (SQLite's WAL hook,
// which also switches the automatic checkpoint off for that connection); past the threshold it
// wakes the thread, which runs a PASSIVE checkpoint on its own connection. A passive checkpoint
// never blocks the writer or the readers and copies only committed frames, so no commit can be
// lost; the synchronous level of the writer still decides when a commit is durable. Once the
// whole log is copied, the writer's next transaction starts the log over from its beginning,
// so the file stays as long as the most written between two checkpoints.
//
// Idle, the thread sleeps on a condition variable: nothing wakes it but a commit or the end.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

class WalCheckpointer {
 public:
  /// Log frames (pages) past which a commit asks for a checkpoint; SQLite's own default.
  static constexpr int kThresholdFrames = 1000;

  /// Opens its connection to `database` and hooks the commits of `writer`, which must outlive
  /// the checkpointer and be used only under the store's writer guard.
  static Result<std::unique_ptr<WalCheckpointer>> start(const std::filesystem::path& database, Connection& writer);
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  /// Unhooks the writer, lets a running checkpoint finish and ends the thread.
  ~WalCheckpointer();

 private:
  WalCheckpointer(std::unique_ptr<Connection> own, Connection& writer);
  static int on_commit(void* self, sqlite3* db, const char* schema, int frames);
  void run();

  std::unique_ptr<Connection> own_;
  Connection& writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvetail::core
