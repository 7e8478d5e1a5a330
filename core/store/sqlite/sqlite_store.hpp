#pragma once
// The local store of one account: one SQLite file "corvetail.db", one writer connection behind
// a mutex and a pool of query-only read connections taken in rotation.
//
// Store operations are free functions taking `SqliteStore&`. A writing operation holds the
// writer guard for its whole run; a reading one takes one read guard and gives it back before
// returning. No operation holds a read guard while it waits for the writer. The locks are not
// re-entrant: an operation that holds the writer passes its `Connection&` to the routines it
// calls.
//
// The write-ahead log is copied back into the database file by the store's own checkpointer
// (see wal_checkpointer.hpp), never inside a commit.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/store/sqlite/files_held_open.hpp"
#include "core/store/sqlite/statement.hpp"
#include "core/store/sqlite/writer_mutex.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Exclusive use of one connection for as long as the guard lives.
template <class Mutex>
class ConnectionGuard {
 public:
  ConnectionGuard(Connection& connection, std::unique_lock<Mutex> lock)
      : connection_(&connection), lock_(std::move(lock)) {}
  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_; }
  Connection& connection() const { return *connection_; }

 private:
  Connection* connection_;
  std::unique_lock<Mutex> lock_;
};

using WriterGuard = ConnectionGuard<WriterMutex>;
using ReadGuard = ConnectionGuard<std::mutex>;

class WalCheckpointer;

class SqliteStore {
 public:
  /// Starts the checkpointer on `checkpoint_connection`; `database` is the file all three reach,
  /// counted as held open by `held_open` until the last of them has closed.
  SqliteStore(std::unique_ptr<FileHeldOpen> held_open, std::vector<std::unique_ptr<Connection>> readers,
              std::unique_ptr<Connection> writer, std::unique_ptr<Connection> checkpoint_connection,
              const std::filesystem::path& database);
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;
  ~SqliteStore();

  /// The writer connection; blocks until it is free.
  WriterGuard lock_writer();
  /// One read connection; scans the pool from the next rotation slot and blocks only when every
  /// reader is busy, then on the reader its rotation slot selected.
  ReadGuard acquire_read_connection();

  /// The node's own PeerId bytes (start-up sets them right after opening).
  void set_own_peer_id(ByteView peer_id);
  std::optional<Bytes> own_peer_id() const;

  std::size_t reader_count() const { return readers_.size(); }

  WalCheckpointer& checkpointer() { return *checkpointer_; }

 private:
  template <class Mutex>
  struct Slot {
    std::unique_ptr<Connection> connection;
    Mutex mutex;
  };

  // First, so that it outlives every connection.
  std::unique_ptr<FileHeldOpen> held_open_;
  std::vector<std::unique_ptr<Slot<std::mutex>>> readers_;
  Slot<WriterMutex> writer_;
  // Declared after the writer: it unhooks the writer's commits before the writer closes.
  std::unique_ptr<WalCheckpointer> checkpointer_;
  std::atomic<std::size_t> read_counter_{0};
  mutable std::mutex own_peer_mutex_;
  std::optional<Bytes> own_peer_id_;
};

using SqliteStorePtr = std::shared_ptr<SqliteStore>;

/// File name of the database inside the store folder.
inline constexpr const char* kDatabaseFileName = "corvetail.db";

/// Opens (creating, migrating and importing as needed) the store in `folder`. The folder is
/// created with mode 0700 and the database files get mode 0600. A file whose schema is current
/// is opened without a write, so a full disk still lets its contents be read and deleted. A
/// damaged file fails with a text that names it and says what to do.
Result<SqliteStorePtr> open_store(const std::filesystem::path& folder);

/// One query-only connection to the database file.
Result<std::unique_ptr<Connection>> open_read_connection(const std::filesystem::path& database_file);

/// The checkpointer's connection to the database file: the store's synchronous level, no
/// automatic checkpoint of its own, and no wait for a lock another connection holds.
Result<std::unique_ptr<Connection>> open_checkpoint_connection(const std::filesystem::path& database_file);

/// Opens (creating when absent) one connection to `file`; the error names `context` and the file.
Result<std::unique_ptr<Connection>> open_connection(const std::filesystem::path& file, const std::string& context);

/// Makes `folder` (mode 0700) and `database` inside it (mode 0600) before SQLite opens it, so
/// that the database and its side files are the owner's alone; existing ones are tightened.
Result<void> prepare_private_files(const std::filesystem::path& folder, const std::filesystem::path& database);

/// Read-pool size for a reported processor count (absent when it cannot be determined).
std::size_t read_pool_size(std::optional<unsigned> parallelism);

// ---- transactions -------------------------------------------------------------------------

enum class TransactionKind { Deferred, Immediate };

/// An open transaction on a connection the caller holds. Rolls back on destruction unless
/// committed, so an early return or an exception never leaves the connection inside it.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, TransactionKind kind);
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  /// Commits; when the commit fails the transaction is rolled back and the error returned.
  Result<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

/// Rolls back when the connection is inside a transaction; its own failure is ignored.
void rollback_if_open(Connection& connection);

/// Runs `body(connection)` (returning Result<T>) inside one transaction: committed when it
/// succeeds, rolled back (first error returned) when it or the commit fails.
template <class Body>
auto in_transaction(Connection& connection, TransactionKind kind, Body&& body)
    -> decltype(body(connection)) {
  auto tx = Transaction::begin(connection, kind);
  if (!tx) return tl::unexpected(tx.error());
  auto outcome = body(connection);
  if (!outcome) return outcome;  // the guard rolls back
  if (auto done = tx->commit(); !done) return tl::unexpected(done.error());
  return outcome;
}

}  // namespace corvetail::core
