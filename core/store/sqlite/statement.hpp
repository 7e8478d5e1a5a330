#pragma once
// RAII prepared statements over one SQLite connection, with bound parameters, strict column
// reads and a small per-connection cache of prepared statements.
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace corvetail::core {

class Connection;

/// Explicit NULL parameter: `stmt.bind(3, null_param)`.
struct NullParam {};
inline constexpr NullParam null_param{};

/// One prepared statement, borrowed from its connection's cache (or owned when uncached).
/// Destroying it resets the statement, clears its bindings and hands it back to the cache; it
/// must not outlive its connection (keep it inside the guard's scope).
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1". Texts are bound as TEXT, byte strings as BLOB.
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, std::uint32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, ByteView blob);
  Result<void> bind(int index, const Bytes& blob) { return bind(index, ByteView(blob)); }
  Result<void> bind(int index, NullParam);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, null_param);
    return bind(index, *value);
  }

  /// Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    Result<void> outcome;
    int index = 0;
    ((outcome = outcome ? bind(++index, args) : outcome), ...);
    return outcome;
  }

  /// One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  /// Runs the statement to its end and returns the number of rows it changed.
  Result<std::int64_t> execute();

  // Strict column reads (0-based): a column of another storage class, or NULL, is an error.
  Result<std::int64_t> column_int(int column) const;
  Result<double> column_double(int column) const;
  Result<std::string> column_text(int column) const;
  Result<Bytes> column_blob(int column) const;
  // NULL reads as absent; another storage class is still an error.
  Result<std::optional<std::int64_t>> column_opt_int(int column) const;
  Result<std::optional<std::string>> column_opt_text(int column) const;
  bool column_is_null(int column) const;
  int column_count() const;

  /// The first row read with `read(const Statement&) -> Result<T>`, or absent when there is none.
  template <class Read>
  auto query_row(Read&& read) -> Result<std::optional<typename std::invoke_result_t<Read&, const Statement&>::value_type>> {
    using T = typename std::invoke_result_t<Read&, const Statement&>::value_type;
    auto has_row = step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) return std::optional<T>{};
    auto value = read(static_cast<const Statement&>(*this));
    if (!value) return tl::unexpected(value.error());
    return std::optional<T>{std::move(*value)};
  }

  /// Every row read with `read`; the first row that fails fails the whole query.
  template <class Read>
  auto query_rows(Read&& read) -> Result<std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type>> {
    using T = typename std::invoke_result_t<Read&, const Statement&>::value_type;
    std::vector<T> rows;
    for (;;) {
      auto has_row = step();
      if (!has_row) return tl::unexpected(has_row.error());
      if (!*has_row) return rows;
      auto value = read(static_cast<const Statement&>(*this));
      if (!value) return tl::unexpected(value.error());
      rows.push_back(std::move(*value));
    }
  }

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(Connection* owner, sqlite3_stmt* stmt, std::string sql, bool cached);
  Error column_type_error(int column, const char* wanted) const;
  void release();

  Connection* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  bool cached_ = false;
};

/// One SQLite connection with its prepared-statement cache. Not thread-safe: the store's
/// guards give one thread at a time the use of a connection.
class Connection {
 public:
  static constexpr std::size_t kStatementCacheSize = 16;

  /// Takes ownership of an open handle.
  explicit Connection(sqlite3* db);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  /// Runs a batch of statements separated by ";" (no parameters).
  Result<void> exec(std::string_view sql);
  /// A statement from the cache (prepared on first use).
  Result<Statement> prepare(std::string_view sql);
  /// A statement prepared afresh and finalised after use (probes, one-off statements).
  Result<Statement> prepare_uncached(std::string_view sql);

  /// Rows changed by the latest completed statement.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  /// True while an explicit transaction is open.
  bool in_transaction() const;
  /// The connection's latest error as an Error value.
  Error last_error() const;
  sqlite3* raw() const { return db_; }

 private:
  friend class Statement;
  void give_back(std::string sql, sqlite3_stmt* stmt);

  sqlite3* db_ = nullptr;
  // Most recently used first; at most kStatementCacheSize idle statements.
  std::list<std::pair<std::string, sqlite3_stmt*>> idle_;
};

}  // namespace corvetail::core
