#pragma once
// Rows read strictly by type: a query's columns named once as C++ types (text, bytes, 64-bit
// integer) and handed to a callback as values, so a column of another storage class (NULL
// included) fails the whole read instead of being converted.
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

template <class T>
Result<T> read_column(const Statement& row, int column);
template <>
inline Result<std::string> read_column<std::string>(const Statement& row, int column) {
  return row.column_text(column);
}
template <>
inline Result<Bytes> read_column<Bytes>(const Statement& row, int column) {
  return row.column_blob(column);
}
template <>
inline Result<std::int64_t> read_column<std::int64_t>(const Statement& row, int column) {
  return row.column_int(column);
}

template <class... T, std::size_t... I>
Result<std::tuple<T...>> read_row(const Statement& row, std::index_sequence<I...>) {
  std::tuple<Result<T>...> columns{read_column<T>(row, static_cast<int>(I))...};
  std::optional<Error> failure;
  ((failure = failure ? failure : (std::get<I>(columns) ? std::nullopt : std::optional(std::get<I>(columns).error()))),
   ...);
  if (failure) return tl::unexpected(*failure);
  return std::tuple<T...>{std::move(*std::get<I>(columns))...};
}

/// Runs `sql` (no parameters) and calls `each(T...)` for every row; `each` returns Result<void>
/// and its first failure, or the first failing read, stops the query.
template <class... T, class Each>
Result<void> for_each_row_as(Connection& connection, std::string_view sql, Each&& each) {
  auto statement = connection.prepare_uncached(sql);
  if (!statement) return tl::unexpected(statement.error());
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) return {};
    auto values = read_row<T...>(*statement, std::index_sequence_for<T...>{});
    if (!values) return tl::unexpected(values.error());
    if (auto handled = std::apply(each, std::move(*values)); !handled) return handled;
  }
}

}  // namespace corvetail::core
