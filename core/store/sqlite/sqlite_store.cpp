#include "core/store/sqlite/sqlite_store.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "core/identity/identity.hpp"
#include "core/store/sqlite/files_held_open.hpp"
#include "core/store/sqlite/legacy_import.hpp"
#include "core/store/sqlite/schema.hpp"
#include "core/store/sqlite/wal_checkpointer.hpp"

namespace corvetail::core {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// How long a statement waits for a lock another connection holds, from a connection's first
// statement on: the opening's own (is there a schema, the log's mode) may meet another handle's
// start or the end of the run before, as any later one may.
constexpr int kBusyTimeoutMs = 5000;

// Deleted content is overwritten with zeros in its pages (secure_delete), whatever the library's
// own default: what the person removed, a draft first of all, leaves the database file once its
// pages are written back. The log's older images of those pages are the checkpointer's to wipe.
constexpr const char* kCommonPragmas =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=OFF;"
    "PRAGMA secure_delete=ON;";

// What lies at the database path before the opening touches it.
enum class StoreFileState { Absent, NoDatabase, Database };

// The page size of a database header: bytes 16-17, big-endian, 1 meaning 65536.
std::uint64_t page_size_of(unsigned char high, unsigned char low) {
  const unsigned field = (unsigned{high} << 8) | low;
  return field == 1 ? 65536 : field;
}

// A database starts with the 16-byte SQLite magic and holds at least its first page. Anything
// shorter would be taken by SQLite for a new, empty database, and a write-ahead log beside it
// would be thrown away.
StoreFileState store_file_state(const std::filesystem::path& database) {
  std::error_code error;
  const auto size = std::filesystem::file_size(database, error);
  if (error) return std::filesystem::exists(database, error) ? StoreFileState::NoDatabase : StoreFileState::Absent;
  std::array<char, 18> header{};
  std::ifstream file(database, std::ios::binary);
  if (!file.read(header.data(), header.size())) return StoreFileState::NoDatabase;
  if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) return StoreFileState::NoDatabase;
  const auto page = page_size_of(static_cast<unsigned char>(header[16]), static_cast<unsigned char>(header[17]));
  return size >= page ? StoreFileState::Database : StoreFileState::NoDatabase;
}

std::uint32_t load_u32(const std::array<unsigned char, 100>& header, std::size_t at) {
  return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
         (std::uint32_t{header[at + 2]} << 8) | std::uint32_t{header[at + 3]};
}

bool holds_bytes(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return !error && size > 0;
}

// Every page the header counts must lie in the file. SQLite trusts that count (bytes 28-31,
// kept by every writer that also copies the change counter at 24 to byte 92) and reads a page
// past the file's end as zeros: a store cut short would open and lose rows without a word.
// Pages are missing from the file rightly only while a write-ahead log or a rollback journal
// beside it still holds them (a checkpoint cut short has written page 1 first, the file's end
// last): with one of those holding bytes, the reading is left to SQLite. Fails with SQLite's
// own text for a damaged file, so the opening names it as every other damage.
Result<void> check_store_length(const std::filesystem::path& database) {
  for (const char* side : {"-wal", "-journal"}) {
    if (holds_bytes(database.string() + side)) return {};
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(database, error);
  std::array<unsigned char, 100> header{};
  std::ifstream file(database, std::ios::binary);
  if (error || !file.read(reinterpret_cast<char*>(header.data()), header.size())) return {};
  if (load_u32(header, 92) != load_u32(header, 24)) return {};  // a count no longer kept
  const std::uint64_t page_size = page_size_of(header[16], header[17]);
  const std::uint64_t pages = load_u32(header, 28);
  if (size >= pages * page_size) return {};
  return fail(std::string(sqlite3_errstr(SQLITE_CORRUPT)) + ": the file has " + std::to_string(size) +
              " bytes, its header counts " + std::to_string(pages) + " pages of " + std::to_string(page_size) + " bytes");
}

tl::unexpected<Error> refuse_lost_store(const std::filesystem::path& database) {
  return fail("The store " + database.string() +
              " is empty or damaged, yet its account exists: it was left untouched. Restore it from a copy, or "
              "move it away to start an empty store.");
}

// SQLite's own texts for a file whose pages no longer make sense.
bool names_damage(const std::string& message) {
  return message.find(sqlite3_errstr(SQLITE_CORRUPT)) != std::string::npos ||
         message.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string::npos ||
         message.starts_with("malformed database schema");
}

// A damaged store stops the opening with the file named and the way out said: nothing here
// tries to repair it, so what it still holds can be rescued.
Error damaged_store(const std::filesystem::path& database, const Error& cause) {
  return Error{"The store " + database.string() + " is damaged (" + cause.message +
               "). Restore it from a copy, or move it away to start an empty store; the account's identity "
               "stays as it is."};
}

// Whether the database has ever held a table: SQLite's schema cookie is 0 until then. Reads
// through the write-ahead log and writes nothing.
Result<bool> has_schema(Connection& writer) {
  auto stmt = writer.prepare_uncached("PRAGMA schema_version");
  if (!stmt) return tl::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return tl::unexpected(row.error());
  return *row && stmt->column_int(0).value_or(0) != 0;
}

Result<void> run(Connection& writer, const char* sql) { return writer.exec(sql); }

// Steps 4 to 23 of the opening, in order, on the writer connection.
Result<void> build_schema(Connection& writer, const std::filesystem::path& folder) {
  using namespace schema;
  auto batch = [&writer](auto... sqls) -> Result<void> {
    Result<void> outcome;
    ((outcome = outcome ? run(writer, sqls) : outcome), ...);
    return outcome;
  };
  if (auto r = batch(kMainTables); !r) return r;
  if (auto r = key_blocklist_by_source(writer); !r) return r;
  migrate_columns_before_album_move(writer);
  if (auto r = move_album_memberships(writer); !r) return r;
  migrate_columns_after_album_move(writer);
  migrate_group_origin(writer);
  if (auto r = reorder_by_writer_time(writer); !r) return r;
  if (auto r = batch(kKeyEvents); !r) return r;
  migrate_key_event_signature(writer);
  if (auto r = batch(kGroupKeys, kSavedInvitations); !r) return r;
  migrate_saved_invitation_details(writer);
  if (auto r = batch(kMediaKeys, kAcctState); !r) return r;
  if (auto r = writer.exec(account_change_batch()); !r) return r;
  if (auto r = rebuild_file_triggers(writer); !r) return r;
  if (auto r = create_media_hls(writer); !r) return r;
  raise_reputation_floor(writer);
  if (auto r = drop_retired_tables(writer); !r) return r;
  if (auto r = batch(kGroupStats, kGroupSyncState, kGroupMembers, kGroupKeyProofs, kMemberLeaves, kGroupDeletions,
                     kGroupGoneNotices, kNerveClientBackfill, kHistKnownAbsent, kHistKnownAbsentIndex,
                     kMessageDeletions, kHistExcess);
      !r) {
    return r;
  }
  migrate_group_member_sightings(writer);
  migrate_like_member_proof(writer);
  migrate_deletion_source(writer);
  migrate_member_leave_share(writer);
  migrate_group_deletion_origin(writer);
  migrate_key_proof_arrival(writer);
  if (auto r = rename_fragment_table(writer); !r) return r;
  if (auto r = batch(kLetheFragments, kPowerSamples); !r) return r;
  if (auto r = delete_bad_power_samples(writer); !r) return r;
  if (auto r = batch(kLetheConfirmations, kLetheRetractions, kNerveOutbox, kMessageContenders, kLiveOutbox,
                     kLiveGivenUp, kKeptFromBackground, kInboxTables);
      !r) {
    return r;
  }
  migrate_kept_cause(writer);
  if (auto r = create_inbox_index_seen(writer); !r) return r;
  if (auto r = batch(kPrivateChatTables); !r) return r;
  if (auto r = writer.exec(blocked_peer_triggers()); !r) return r;
  if (auto r = writer.exec(group_chat_triggers()); !r) return r;
  reset_network_if_needed(writer, folder);
  if (auto r = batch(kAlbumCardChanges, kComposerDrafts, kSentTexts); !r) return r;
  migrate_draft_typing_time(writer);
  return {};
}

std::optional<unsigned> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  unsigned reported = std::thread::hardware_concurrency();
  if (reported > 0) return reported;
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<Connection>> open_connection(const std::filesystem::path& file, const std::string& context) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.string().c_str(), &db, kOpenFlags, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (rc != SQLITE_OK) {
    std::string cause = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(context + file.string() + ": " + cause);
  }
  return std::make_unique<Connection>(db);
}

// The store holds group keys: its folder is the owner's alone, and so are its files. SQLite
// gives the "-wal" and "-shm" files the mode of the database file, so creating that file with
// 0600 before SQLite does is enough for new files; existing ones are tightened here.
Result<void> prepare_private_files(const std::filesystem::path& folder, const std::filesystem::path& database) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("Failed to create storage dir " + folder.string() + ": " + error.message());
  if (::chmod(folder.c_str(), 0700) != 0) {
    return fail("Failed to create storage dir " + folder.string() + ": " + std::error_code(errno, std::generic_category()).message());
  }
  int fd = ::open(database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto path = database.string() + suffix;
    ::chmod(path.c_str(), 0600);  // a missing side file is fine
  }
  return {};
}

std::size_t read_pool_size(std::optional<unsigned> parallelism) {
  if (!parallelism || *parallelism == 0) return 2;
  return std::min<std::size_t>(*parallelism, 8);
}

Result<std::unique_ptr<Connection>> open_read_connection(const std::filesystem::path& database_file) {
  auto connection = open_connection(database_file, "Failed to open SQLite read connection at ");
  if (!connection) return connection;
  auto configured = (*connection)->exec(std::string(kCommonPragmas) + "PRAGMA query_only=ON;");
  if (!configured) return tl::unexpected(configured.error());
  return connection;
}

Result<std::unique_ptr<Connection>> open_checkpoint_connection(const std::filesystem::path& database_file) {
  auto connection = open_connection(database_file, "Failed to open SQLite checkpoint connection at ");
  if (!connection) return connection;
  auto configured =
      (*connection)->exec(std::string(kCommonPragmas) + "PRAGMA busy_timeout=0;PRAGMA wal_autocheckpoint=0;");
  if (!configured) return tl::unexpected(configured.error());
  return connection;
}

namespace {

// The opening proper, from the preparation of the files to the legacy import.
Result<SqliteStorePtr> open_store_file(const std::filesystem::path& folder, const std::filesystem::path& database) {
  // Only an account without an identity starts a new store over whatever lies there; for an
  // existing account a store that lost its contents is refused, and kept as it is for rescue.
  const bool account_exists = has_identity(folder.parent_path());
  // A file another store of this process holds open was checked and prepared when that store
  // opened it; reading it by hand now would drop that store's locks.
  StoreFileState found = StoreFileState::Database;
  auto held_open = FileHeldOpen::take(database, [&]() -> Result<void> {
    found = store_file_state(database);
    if (account_exists && found == StoreFileState::NoDatabase) return refuse_lost_store(database);
    if (found == StoreFileState::Database) {
      if (auto whole = check_store_length(database); !whole) return whole;
    }
    return prepare_private_files(folder, database);
  });
  if (!held_open) return tl::unexpected(held_open.error());

  auto writer = open_connection(database, "Failed to open SQLite database at ");
  if (!writer) return tl::unexpected(writer.error());
  if (account_exists && found == StoreFileState::Database) {
    auto schema = has_schema(**writer);
    if (!schema) return tl::unexpected(schema.error());
    if (!*schema) return refuse_lost_store(database);
  }
  if (auto configured = (*writer)->exec(kCommonPragmas); !configured) return tl::unexpected(configured.error());
  if (auto built = build_schema(**writer, folder); !built) return tl::unexpected(built.error());

  std::vector<std::unique_ptr<Connection>> readers;
  auto count = read_pool_size(available_parallelism());
  for (std::size_t i = 0; i < count; ++i) {
    auto reader = open_read_connection(database);
    if (!reader) return tl::unexpected(reader.error());
    readers.push_back(std::move(*reader));
  }

  auto checkpoint_connection = open_checkpoint_connection(database);
  if (!checkpoint_connection) return tl::unexpected(checkpoint_connection.error());
  auto store = std::make_shared<SqliteStore>(std::move(*held_open), std::move(readers), std::move(*writer),
                                             std::move(*checkpoint_connection), database);
  if (auto imported = import_legacy_store(*store, folder); !imported) return tl::unexpected(imported.error());
  return store;
}

}  // namespace

Result<SqliteStorePtr> open_store(const std::filesystem::path& given_folder) {
  // "account/db/" and "account/db" are the same folder; its parent is the account folder.
  const auto folder = given_folder.has_filename() ? given_folder : given_folder.parent_path();
  const auto database = folder / kDatabaseFileName;
  auto store = open_store_file(folder, database);
  if (!store && names_damage(store.error().message)) return tl::unexpected(damaged_store(database, store.error()));
  return store;
}

// ---- SqliteStore ----------------------------------------------------------------------------

SqliteStore::SqliteStore(std::unique_ptr<FileHeldOpen> held_open, std::vector<std::unique_ptr<Connection>> readers,
                         std::unique_ptr<Connection> writer, std::unique_ptr<Connection> checkpoint_connection,
                         const std::filesystem::path& database)
    : held_open_(std::move(held_open)) {
  for (auto& reader : readers) {
    auto slot = std::make_unique<Slot<std::mutex>>();
    slot->connection = std::move(reader);
    readers_.push_back(std::move(slot));
  }
  writer_.connection = std::move(writer);
  checkpointer_ = std::make_unique<WalCheckpointer>(std::move(checkpoint_connection), *writer_.connection,
                                                    writer_.mutex, database.string() + "-wal");
}

SqliteStore::~SqliteStore() = default;

WriterGuard SqliteStore::lock_writer() { return WriterGuard(*writer_.connection, std::unique_lock(writer_.mutex)); }

ReadGuard SqliteStore::acquire_read_connection() {
  const auto n = readers_.size();
  const auto start = read_counter_.fetch_add(1, std::memory_order_relaxed) % n;
  for (std::size_t i = 0; i < n; ++i) {
    auto& slot = *readers_[(start + i) % n];
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (lock.owns_lock()) return ReadGuard(*slot.connection, std::move(lock));
  }
  auto& slot = *readers_[start];
  return ReadGuard(*slot.connection, std::unique_lock(slot.mutex));
}

void SqliteStore::set_own_peer_id(ByteView peer_id) {
  std::lock_guard lock(own_peer_mutex_);
  own_peer_id_ = Bytes(peer_id.begin(), peer_id.end());
}

std::optional<Bytes> SqliteStore::own_peer_id() const {
  std::lock_guard lock(own_peer_mutex_);
  return own_peer_id_;
}

// ---- transactions ---------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  auto begun = connection.exec(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return tl::unexpected(begun.error());
  return Transaction(connection);
}

Transaction::~Transaction() {
  if (connection_) rollback_if_open(*connection_);
}

Result<void> Transaction::commit() {
  auto* connection = std::exchange(connection_, nullptr);
  auto committed = connection->exec("COMMIT");
  if (!committed) rollback_if_open(*connection);
  return committed;
}

void rollback_if_open(Connection& connection) {
  if (connection.in_transaction()) (void)connection.exec("ROLLBACK");
}

}  // namespace corvetail::core
