#pragma once
// Short forms of the prepare-bind-run sequence that nearly every store operation repeats.
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// A cached statement with `args` bound to ?1, ?2, ... in order.
template <class... Args>
Result<Statement> prepare_bound(Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return statement;
  if (auto bound = statement->bind_all(args...); !bound) return tl::unexpected(bound.error());
  return statement;
}

/// Runs a statement to its end; the number of rows it changed.
template <class... Args>
Result<std::int64_t> execute_sql(Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return tl::unexpected(statement.error());
  return statement->execute();
}

/// The first row read with `read`, or absent when the query finds none.
template <class Read, class... Args>
auto query_optional(Connection& connection, std::string_view sql, Read&& read, const Args&... args)
    -> decltype(std::declval<Statement&>().query_row(read)) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return tl::unexpected(statement.error());
  return statement->query_row(read);
}

/// Every row read with `read`; one row that fails fails the whole query.
template <class Read, class... Args>
auto query_list(Connection& connection, std::string_view sql, Read&& read, const Args&... args)
    -> decltype(std::declval<Statement&>().query_rows(read)) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return tl::unexpected(statement.error());
  return statement->query_rows(read);
}

/// Every row read with `read`; a row it cannot read is left out, while a statement that cannot
/// be prepared or stepped fails the query.
template <class Read, class... Args>
auto query_list_skipping(Connection& connection, std::string_view sql, Read read, const Args&... args)
    -> Result<std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Read&, const Statement&>::value_type;
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return tl::unexpected(statement.error());
  std::vector<T> rows;
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) return rows;
    if (auto value = read(static_cast<const Statement&>(*statement))) rows.push_back(std::move(*value));
  }
}

/// The integer in column 0 of the first row (a query such as SELECT COUNT(*) always has one).
template <class... Args>
Result<std::int64_t> query_int(Connection& connection, std::string_view sql, const Args&... args) {
  auto value = query_optional(connection, sql, [](const Statement& row) { return row.column_int(0); }, args...);
  if (!value) return tl::unexpected(value.error());
  if (!*value) return fail("query returned no rows");
  return **value;
}

}  // namespace corvetail::core
