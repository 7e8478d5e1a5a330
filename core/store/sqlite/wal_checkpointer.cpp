#include "core/store/sqlite/wal_checkpointer.hpp"

#include <pthread.h>
#include <sqlite3.h>

namespace corvetail::core {

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(const std::filesystem::path& database,
                                                                Connection& writer) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string cause = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail("Failed to open the checkpoint connection at " + database.string() + ": " + cause);
  }
  auto own = std::make_unique<Connection>(db);
  // The checkpoint's fsyncs follow this connection's level; a database in WAL mode stays so.
  if (auto set = own->exec("PRAGMA synchronous=NORMAL;"); !set) return tl::unexpected(set.error());
  return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(std::move(own), writer));
}

WalCheckpointer::WalCheckpointer(std::unique_ptr<Connection> own, Connection& writer)
    : own_(std::move(own)), writer_(writer) {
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

// Runs on the writer's thread inside its commit: it only raises a flag.
int WalCheckpointer::on_commit(void* self, sqlite3*, const char*, int frames) {
  if (frames < kThresholdFrames) return SQLITE_OK;
  auto* checkpointer = static_cast<WalCheckpointer*>(self);
  {
    std::lock_guard lock(checkpointer->mutex_);
    checkpointer->due_ = true;
  }
  checkpointer->wake_.notify_one();
  return SQLITE_OK;
}

// A checkpoint that could not copy everything (a reader still on an older snapshot, another
// checkpoint at work) is not retried here: the log is still past the threshold, so the next
// commit asks again.
void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stopping_; });
    if (stopping_) return;
    due_ = false;
    lock.unlock();
    sqlite3_wal_checkpoint_v2(own_->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
  }
}

}  // namespace corvetail::core
