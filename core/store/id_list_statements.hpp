#pragma once
// Statements over a caller's list of ids: one "?" per id, the text varying with the list's
// length, so these stay out of the connection's statement cache.
#include <string>
#include <vector>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// "?, ?, …": `count` plain placeholders for an IN list.
inline std::string plain_placeholders(std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ", ?";
  return list;
}

/// "?first, ?first+1, …": `count` numbered placeholders for an IN list after other parameters.
inline std::string numbered_placeholders(int first, std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) list += ", ";
    list += "?" + std::to_string(first + static_cast<int>(i));
  }
  return list;
}

/// An uncached statement with `ids` bound in order from ?`first` on.
inline Result<Statement> prepare_with_ids(Connection& connection, const std::string& sql,
                                          const std::vector<std::string>& ids, int first = 1) {
  auto statement = connection.prepare_uncached(sql);
  if (!statement) return statement;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto bound = statement->bind(first + static_cast<int>(i), ids[i]); !bound) return tl::unexpected(bound.error());
  }
  return statement;
}

}  // namespace corvetail::core
