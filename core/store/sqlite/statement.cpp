/*
 * Turns calls on an SQLite handle into Result values and moves prepared statements between a
 * connection and its users. Connection::prepare takes an idle statement out of the cache or
 * compiles one; the caller binds, steps and reads columns, and the Statement's destructor resets
 * it and passes it to give_back. Failures are reported through the message held by the handle,
 * which a later call on the same handle can replace, so it is read straight after the failing
 * call. Statement and Connection share the sqlite3_stmt pointers, each of which has one holder at
 * a time: a Statement in use or the idle list.
 */
#include "core/store/sqlite/statement.hpp"

#include <sqlite3.h>

namespace corvetail::core {

namespace {

Error sqlite_error(sqlite3* db) { return Error{sqlite3_errmsg(db)}; }

// One statement per prepare: a second one would be silently dropped, an empty text gives none.
Result<sqlite3_stmt*> prepare_one(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail) != SQLITE_OK) {
    return tl::unexpected(sqlite_error(db));
  }
  // SQLite leaves the tail just past the first statement. For "SELECT 1; " the rest is a single
  // space and passes; for "SELECT 1; SELECT 2" it holds an S and is refused, and so is a trailing
  // SQL comment.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (stmt == nullptr || rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    // Finalizing a null statement does nothing, so both refusals can share this call.
    sqlite3_finalize(stmt);
    return fail(stmt == nullptr ? "empty SQL statement" : "more than one SQL statement to prepare");
  }
  return stmt;
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// ---- Statement ------------------------------------------------------------------------------

Statement::Statement(Connection* owner, sqlite3_stmt* stmt, std::string sql, bool cached)
    : owner_(owner), stmt_(stmt), sql_(std::move(sql)), cached_(cached) {}

// The source is left with a null statement, which makes its own release a no-op, so the handle is
// given back only once.
Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)),
      cached_(other.cached_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must go back before its pointer is overwritten, or nothing would
    // finalize it. The self-check above keeps this from giving away the very statement being
    // assigned.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    sql_ = std::move(other.sql_);
    cached_ = other.cached_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  // The reset ends a query left half read, which would otherwise keep its read transaction open
  // while the statement sits idle. It does not touch bound values, so these are cleared separately
  // and the next user starts with NULL parameters.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (cached_ && owner_) {
    owner_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return tl::unexpected(owner_->last_error());
  return {};
}

Result<void> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return tl::unexpected(owner_->last_error());
  return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
  // An empty text must still be a text, not NULL: a default string_view has no data pointer.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the first step.
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return tl::unexpected(owner_->last_error());
  }
  return {};
}

Result<void> Statement::bind(int index, ByteView blob) {
  // A zero-length blob must still be a blob, not NULL: give SQLite a valid pointer.
  static const std::uint8_t empty = 0;
  const void* data = blob.empty() ? &empty : blob.data();
  if (sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
    return tl::unexpected(owner_->last_error());
  }
  return {};
}

Result<void> Statement::bind(int index, NullParam) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return tl::unexpected(owner_->last_error());
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(owner_->last_error());
}

Result<std::int64_t> Statement::execute() {
  for (;;) {
    auto row = step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) break;
  }
  // The count belongs to the connection, so it is read here before another statement can replace
  // it.
  return owner_->changes();
}

Error Statement::column_type_error(int column, const char* wanted) const {
  // SQLite can return no name, hence the fallback to "?".
  const char* name = sqlite3_column_name(stmt_, column);
  return Error{std::string("Invalid column type ") + storage_class_name(sqlite3_column_type(stmt_, column)) +
               " at index: " + std::to_string(column) + ", name: " + (name ? name : "?") + " (wanted " + wanted +
               ")"};
}

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

Result<std::int64_t> Statement::column_int(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return tl::unexpected(column_type_error(column, "Integer"));
  return sqlite3_column_int64(stmt_, column);
}

Result<double> Statement::column_double(int column) const {
  // An integer 3 is refused here, not widened to 3.0.
  if (sqlite3_column_type(stmt_, column) != SQLITE_FLOAT) return tl::unexpected(column_type_error(column, "Real"));
  return sqlite3_column_double(stmt_, column);
}

Result<std::string> Statement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return tl::unexpected(column_type_error(column, "Text"));
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Asked for after the text itself, so it is the length in bytes of the UTF-8 form, and a text
  // with a NUL inside keeps its full length.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return std::string(text ? text : "", size);
}

Result<Bytes> Statement::column_blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return tl::unexpected(column_type_error(column, "Blob"));
  auto data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  // SQLite returns a null pointer for a zero-length blob, which becomes an empty value and not an
  // error.
  return data ? Bytes(data, data + size) : Bytes{};
}

Result<std::optional<std::int64_t>> Statement::column_opt_int(int column) const {
  // NULL has to be caught first, because the strict read below reports it as an error.
  if (column_is_null(column)) return std::optional<std::int64_t>{};
  auto value = column_int(column);
  if (!value) return tl::unexpected(value.error());
  return std::optional<std::int64_t>{*value};
}

Result<std::optional<std::string>> Statement::column_opt_text(int column) const {
  if (column_is_null(column)) return std::optional<std::string>{};
  auto value = column_text(column);
  if (!value) return tl::unexpected(value.error());
  return std::optional<std::string>{std::move(*value)};
}

// ---- Connection -----------------------------------------------------------------------------

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::~Connection() {
  // Idle statements are owned by the cache alone and must be finalized before the close:
  // sqlite3_close_v2 keeps the handle alive while any statement remains.
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
  sqlite3_close_v2(db_);
}

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated text, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is copied before it is freed. Statements of the batch that ran before the
    // failing one are not undone here.
    Error error{message ? message : sqlite3_errmsg(db_)};
    sqlite3_free(message);
    return tl::unexpected(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    // Texts are matched byte for byte, so one extra space means another entry.
    if (it->first == sql) {
      auto stmt = it->second;
      std::string text = std::move(it->first);
      // Taking the entry out lets a nested prepare of the same text compile a second statement, so
      // the two never share bindings or a cursor.
      idle_.erase(it);
      return Statement(this, stmt, std::move(text), true);
    }
  }
  auto stmt = prepare_one(db_, sql, SQLITE_PREPARE_PERSISTENT);
  if (!stmt) return tl::unexpected(stmt.error());
  return Statement(this, *stmt, std::string(sql), true);
}

Result<Statement> Connection::prepare_uncached(std::string_view sql) {
  auto stmt = prepare_one(db_, sql, 0);
  if (!stmt) return tl::unexpected(stmt.error());
  return Statement(this, *stmt, std::string(sql), false);
}

void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
  for (auto& entry : idle_) {
    if (entry.first == sql) {  // a second copy was in use at the same time: keep one
      sqlite3_finalize(stmt);
      return;
    }
  }
  idle_.emplace_front(std::move(sql), stmt);
  // With 16 idle statements, a 17th goes to the front and the one at the back, returned longest
  // ago, is finalized.
  while (idle_.size() > kStatementCacheSize) {
    sqlite3_finalize(idle_.back().second);
    idle_.pop_back();
  }
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// SQLite switches autocommit off at BEGIN and on again at COMMIT or ROLLBACK, including a rollback
// it makes itself after some errors.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Error Connection::last_error() const { return sqlite_error(db_); }

}  // namespace corvetail::core
