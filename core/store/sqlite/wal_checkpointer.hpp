#pragma once
// Copies the write-ahead log back into the database file on a thread of its own, so that no
// commit of the writer waits for it.
//
// SQLite's automatic checkpoint runs inside the commit that crosses its threshold: the copy of
// every logged page and two fsyncs, on the message path. Here the writer's commits only note
// the log's length (SQLite's WAL hook, which also turns the automatic checkpoint off for that
// connection); past kRoundFrames they wake the thread, which runs a round:
//   1. A PASSIVE checkpoint on its own connection: it never takes the writer's lock nor waits
//      for a reader, copies only committed frames and syncs the log before and the database
//      after, as the store's synchronous level asks. No commit can be lost by it.
//   2. When that copied the whole log and no commit came meanwhile (the writer is idle), the
//      log is started over, holding the store's writer mutex only if it is free at once: a
//      RESTART checkpoint (TRUNCATE when the file grew past kBoundFrames, which gives a
//      flood's disk space back), then a one-frame commit. The first frame of a restarted log
//      carries a header SQLite syncs before anything follows it; writing it here keeps that
//      fsync off the writer's next commit. A reader still on the old log makes the restart
//      fail without waiting; the next commit asks again. A writer holding its mutex (the
//      commit that woke the round may not have let go yet) has the round run again after
//      kBusyWriterPause, since no later commit may come to ask.
//   3. Writes that never pause leave no idle moment: once the log passes kBoundFrames, the
//      round takes the writer mutex ahead of the writer's next transaction, copies what came
//      meanwhile and starts the log over in place (cut back as in step 2 if no commit came
//      during the round), so the log stays bounded at the price of one wait of the writer for
//      two or three fsyncs.
// When the writer itself opens a transaction on a log copied to its end, SQLite starts the log
// over there; that is the rare case of step 2 losing the race.
//
// Rows whose words must leave the disk (a draft deleted or replaced) ask for the log to be wiped:
// the store overwrites deleted content in its pages (secure_delete), but the log still holds
// every earlier image of those pages, and a log started over in place keeps them in its file
// until they happen to be overwritten. A wipe is step 2 with TRUNCATE, whatever the file's
// length. A round that could not do it (a commit came, the writer or a reader was busy) is run
// again after a pause that starts at kWipeRetryPause and doubles up to kWipeRetryPauseCap. Writes
// that never pause would leave it undone for as long as they last: once the pauses of a wipe add
// up to kWipeTakesWriter, its round takes the writer mutex ahead of the writer's next transaction
// as step 3 does, copies what came meanwhile and cuts the log to nothing, the writer waiting for
// that one checkpoint. A reader still on the log makes even that fail without waiting; the
// rounds go on at the longest pause, each taking the writer again, until one is done.
//
// The checkpointer's thread takes the writer mutex only with its own mutex released, and the
// writer's commits take the checkpointer's mutex only briefly to count: neither ever waits for
// the other while holding what the other needs.
//
// Idle, the thread sleeps on a condition variable: nothing wakes it but a commit, a wipe or the
// end, which also cuts a pause short.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/store/sqlite/statement.hpp"
#include "core/store/sqlite/writer_mutex.hpp"

namespace corvetail::core {

class WalCheckpointer {
 public:
  /// Log frames (pages) from which a commit wakes the thread; SQLite's own default.
  static constexpr int kRoundFrames = 1000;
  /// Log frames past which the log is started over even if the writer has to wait.
  static constexpr int kBoundFrames = 16000;
  /// How long a round that found the writer mutex held waits before it tries again.
  static constexpr std::chrono::milliseconds kBusyWriterPause{10};
  /// How long a wipe that could not be done first waits before its round is run again; each
  /// later try waits twice as long, up to kWipeRetryPauseCap.
  static constexpr std::chrono::milliseconds kWipeRetryPause{100};
  static constexpr std::chrono::milliseconds kWipeRetryPauseCap{1600};
  /// Once a wipe's pauses add up to this, its round takes the writer mutex.
  static constexpr std::chrono::milliseconds kWipeTakesWriter{3000};

  /// How the thread waits out its pauses: for real, and cut short by the end, unless a test
  /// hands in a clock of its own. Called with none of the checkpointer's locks held.
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  /// Hooks the commits of `writer`, which is used only under `writer_mutex`; both must
  /// outlive the checkpointer. `own` is its connection to the same database file (see
  /// open_checkpoint_connection), `log_file` that database's "-wal" file.
  WalCheckpointer(std::unique_ptr<Connection> own, Connection& writer, WriterMutex& writer_mutex,
                  std::filesystem::path log_file, Sleep sleep = {});
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  /// Unhooks the writer, lets a running round finish, cuts a pause on the real clock short and
  /// ends the thread.
  ~WalCheckpointer();

  /// Waits until no round is due or running; false when `bound` passed first.
  bool wait_until_idle(std::chrono::milliseconds bound);

  /// Asks for the log to be copied back and cut to nothing, so that no earlier image of a page
  /// written before this call stays in the log's file. Returns at once; the round runs on the
  /// checkpointer's thread, without the writer mutex held by the caller.
  void wipe_log();

 private:
  struct Checkpoint;
  static int on_commit(void* self, sqlite3* db, const char* schema, int frames);
  void run();
  bool round(std::unique_lock<std::mutex>& lock);
  Checkpoint checkpoint(int mode);
  bool idle_since(std::uint64_t commits_before, std::unique_lock<std::mutex>& lock);
  int restart_mode(bool writer_idle, bool wipe) const;
  bool start_log_over(int mode, std::unique_lock<std::mutex>& lock);
  bool wipe_pending() const { return wipes_done_ < wipes_asked_; }
  /// The pause before a wipe's next try, counted as waited; called with the mutex held.
  std::chrono::milliseconds next_wipe_pause();
  /// Waits out `pause` with `lock` released; on the real clock the end cuts it short.
  void wait_out(std::chrono::milliseconds pause, std::unique_lock<std::mutex>& lock);

  std::unique_ptr<Connection> own_;
  Connection& writer_;
  WriterMutex& writer_mutex_;
  const std::filesystem::path log_file_;
  const std::uintmax_t bound_bytes_;  // the log file's length at kBoundFrames
  const Sleep sleep_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::uint64_t commits_ = 0;  // commits of the writer so far
  int log_frames_ = 0;         // the log's length after the latest commit
  std::uint64_t wipes_asked_ = 0;  // wipe_log calls so far
  std::uint64_t wipes_done_ = 0;   // of those, the ones a truncated log answered
  std::chrono::milliseconds wipe_waited_{0};  // the pauses since the oldest wipe not done was asked
  std::chrono::milliseconds wipe_pause_{kWipeRetryPause};  // the next of them
  bool due_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvetail::core
