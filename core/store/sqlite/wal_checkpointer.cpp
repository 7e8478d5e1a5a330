#include "core/store/sqlite/wal_checkpointer.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

namespace {

// A log frame is one page behind a 24-byte frame header; the file starts with a 32-byte header.
constexpr std::uintmax_t kFrameHeaderBytes = 24;
constexpr std::uintmax_t kLogHeaderBytes = 32;

// The value of a pragma that answers one integer.
Result<std::int64_t> read_pragma(Connection& connection, const char* sql) {
  auto pragma = connection.prepare_uncached(sql);
  if (!pragma) return tl::unexpected(pragma.error());
  auto row = pragma->step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return fail(std::string(sql) + " answered nothing");
  return pragma->column_int(0);
}

// The smallest commit there is: the database's user version rewritten with its own value,
// one page. Started over, the log writes and syncs its header with this frame.
Result<void> commit_one_frame(Connection& own) {
  return in_transaction(own, TransactionKind::Immediate, [](Connection& connection) -> Result<bool> {
    auto version = read_pragma(connection, "PRAGMA user_version");
    if (!version) return tl::unexpected(version.error());
    if (auto written = connection.exec("PRAGMA user_version=" + std::to_string(*version)); !written) {
      return tl::unexpected(written.error());
    }
    return true;
  }).map([](bool) {});
}

}  // namespace

struct WalCheckpointer::Checkpoint {
  int rc = SQLITE_OK;
  int log_frames = 0;     // frames in the log when the checkpoint began
  int copied_frames = 0;  // of those, the frames in the database file when it ended
  // Everything the log held when the checkpoint began is in the database file.
  bool copied_all() const { return rc == SQLITE_OK && copied_frames == log_frames; }
};

WalCheckpointer::WalCheckpointer(std::unique_ptr<Connection> own, Connection& writer, WriterMutex& writer_mutex,
                                 std::filesystem::path log_file, Sleep sleep)
    : own_(std::move(own)),
      writer_(writer),
      writer_mutex_(writer_mutex),
      log_file_(std::move(log_file)),
      bound_bytes_(kLogHeaderBytes +
                   std::uintmax_t{kBoundFrames} *
                       (static_cast<std::uintmax_t>(read_pragma(*own_, "PRAGMA page_size").value_or(4096)) +
                        kFrameHeaderBytes)),
      sleep_(std::move(sleep)) {
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "wal-checkpoint");
  sqlite3_wal_hook(writer_.raw(), &WalCheckpointer::on_commit, this);
}

WalCheckpointer::~WalCheckpointer() {
  sqlite3_wal_hook(writer_.raw(), nullptr, nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void WalCheckpointer::wait_out(std::chrono::milliseconds pause, std::unique_lock<std::mutex>& lock) {
  if (!sleep_) {
    wake_.wait_for(lock, pause, [this] { return stopping_; });
    return;
  }
  lock.unlock();
  sleep_(pause);
  lock.lock();
}

std::chrono::milliseconds WalCheckpointer::next_wipe_pause() {
  const auto pause = wipe_pause_;
  wipe_waited_ += pause;
  wipe_pause_ = std::min(2 * wipe_pause_, kWipeRetryPauseCap);
  return pause;
}

bool WalCheckpointer::wait_until_idle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, bound, [this] { return !due_ && !running_; });
}

void WalCheckpointer::wipe_log() {
  {
    std::lock_guard lock(mutex_);
    ++wipes_asked_;
    due_ = true;
  }
  wake_.notify_one();
}

// Runs on the writer's thread inside its commit, under the writer mutex: it only counts.
int WalCheckpointer::on_commit(void* self, sqlite3*, const char*, int frames) {
  auto* checkpointer = static_cast<WalCheckpointer*>(self);
  {
    std::lock_guard lock(checkpointer->mutex_);
    ++checkpointer->commits_;
    checkpointer->log_frames_ = frames;
    if (frames < kRoundFrames) return SQLITE_OK;
    checkpointer->due_ = true;
  }
  checkpointer->wake_.notify_one();
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stopping_; });
    if (stopping_) return;
    due_ = false;
    running_ = true;
    const bool writer_busy = round(lock);
    running_ = false;
    // The commit that woke this round may still have held the writer mutex, and no later
    // commit may come to ask again: the round is run again once that commit has had time to
    // let go. A wipe not done yet is asked by nobody else either; it backs off, so that writes
    // that go on are not met by a round every tenth of a second. Due meanwhile, the
    // checkpointer is not idle.
    if (wipe_pending()) {
      due_ = true;
      wait_out(next_wipe_pause(), lock);
    } else if (writer_busy) {
      due_ = true;
      wait_out(kBusyWriterPause, lock);
    }
    if (!wipe_pending()) {
      wipe_waited_ = std::chrono::milliseconds{0};
      wipe_pause_ = kWipeRetryPause;
    }
    if (!due_) idle_.notify_all();
  }
}

// Entered and left with `lock` held; the checkpoints run without it, so commits go on. True
// when the log was copied to its end but the writer held its mutex, so it was not started over.
bool WalCheckpointer::round(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t commits_before = commits_;
  const std::uint64_t wipes = wipes_asked_;
  const bool wipe = wipe_pending();
  const bool wipe_overdue = wipe && wipe_waited_ >= kWipeTakesWriter;
  lock.unlock();
  const bool copied = checkpoint(SQLITE_CHECKPOINT_PASSIVE).copied_all();
  lock.lock();
  // Frames that were there from the start stayed behind: a reader still needs them, or another
  // checkpoint is at work. Making the writer wait would not help; the next commit asks again.
  if (!copied) return false;
  const bool past_bound = log_frames_ >= kBoundFrames;
  bool writer_busy = false;
  bool wiped = false;
  lock.unlock();
  if (past_bound || wipe_overdue) {
    // The writer waits. Under writes that go on the log is overwritten in place, its file
    // keeping its length, unless a wipe asks for it to be cut: holding the writer mutex, with
    // the log copied to its end, nothing can come in that the cut would lose.
    writer_mutex_.lock_ahead();
    if (checkpoint(SQLITE_CHECKPOINT_PASSIVE).copied_all()) {
      const int mode = wipe ? SQLITE_CHECKPOINT_TRUNCATE : restart_mode(idle_since(commits_before, lock), false);
      wiped = start_log_over(mode, lock) && mode == SQLITE_CHECKPOINT_TRUNCATE;
    }
    writer_mutex_.unlock_ahead();
  } else if (std::unique_lock writer(writer_mutex_, std::try_to_lock); writer.owns_lock()) {
    // Holding the writer mutex, no commit can come in: the log is still copied to its end
    // unless one came during the checkpoint.
    if (idle_since(commits_before, lock)) {
      const int mode = restart_mode(true, wipe);
      wiped = start_log_over(mode, lock) && mode == SQLITE_CHECKPOINT_TRUNCATE;
    }
  } else {
    writer_busy = true;
  }
  lock.lock();
  // Only the wipes asked before the round began: a later one may follow frames it never saw.
  if (wiped) wipes_done_ = std::max(wipes_done_, wipes);
  return writer_busy;
}

// Entered and left with `lock` released.
bool WalCheckpointer::idle_since(std::uint64_t commits_before, std::unique_lock<std::mutex>& lock) {
  lock.lock();
  const bool idle = commits_ == commits_before;
  lock.unlock();
  return idle;
}

// RESTART overwrites the log in place. With the writer idle, a file a flood made long is cut
// back (TRUNCATE), which gives its disk space back, and so is every file a wipe asked for.
int WalCheckpointer::restart_mode(bool writer_idle, bool wipe) const {
  if (!writer_idle) return SQLITE_CHECKPOINT_RESTART;
  if (wipe) return SQLITE_CHECKPOINT_TRUNCATE;
  std::error_code error;
  const bool long_file = std::filesystem::file_size(log_file_, error) > bound_bytes_ && !error;
  return long_file ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_RESTART;
}

WalCheckpointer::Checkpoint WalCheckpointer::checkpoint(int mode) {
  Checkpoint done;
  done.rc = sqlite3_wal_checkpoint_v2(own_->raw(), nullptr, mode, &done.log_frames, &done.copied_frames);
  return done;
}

// Called with the writer mutex held and the whole log copied; `mode` is RESTART or TRUNCATE.
// The connection waits for no lock: a reader still on the log, or another writer of the file,
// makes the restart fail. True when the log was started over.
bool WalCheckpointer::start_log_over(int mode, std::unique_lock<std::mutex>& lock) {
  if (checkpoint(mode).rc != SQLITE_OK) return false;
  const bool primed = commit_one_frame(*own_).has_value();
  lock.lock();
  log_frames_ = primed ? 1 : 0;
  lock.unlock();
  return true;
}

}  // namespace corvetail::core
