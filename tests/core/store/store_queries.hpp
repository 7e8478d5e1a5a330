#pragma once
// Small read-backs and SQL literals for arranging and checking rows in store tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core::testing {

/// Column 0 of every row, as text.
inline std::vector<std::string> query_texts(SqliteStore& store, std::string_view sql) {
  std::vector<std::string> values;
  auto reader = store.acquire_read_connection();
  auto statement = reader->prepare(sql);
  EXPECT_TRUE(statement) << statement.error().message;
  if (!statement) return values;
  for (;;) {
    auto row = statement->step();
    EXPECT_TRUE(row) << row.error().message;
    if (!row || !*row) return values;
    auto text = statement->column_text(0);
    EXPECT_TRUE(text) << text.error().message;
    values.push_back(text ? *text : std::string());
  }
}

/// The SQL blob literal of `bytes`, such as X'0A1B'.
inline std::string blob_literal(ByteView bytes) { return "X'" + hex_encode(bytes) + "'"; }

}  // namespace corvetail::core::testing
