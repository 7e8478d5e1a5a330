#pragma once
// A real store in a temporary folder, with raw SQL access for arranging rows that the operations
// under test would never write themselves.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(folder_ / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
  }

  SqliteStore& store() { return *store_; }
  /// The database file, for outside tools that read it beside the store.
  std::filesystem::path database_path() const { return folder_.path() / "db" / kDatabaseFileName; }

  void exec(std::string_view sql) {
    auto writer = store_->lock_writer();
    auto done = writer->exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  std::int64_t scalar(std::string_view sql) {
    auto reader = store_->acquire_read_connection();
    auto statement = reader->prepare(sql);
    EXPECT_TRUE(statement) << statement.error().message;
    if (!statement) return -1;
    auto row = statement->step();
    EXPECT_TRUE(row && *row) << sql;
    auto value = statement->column_int(0);
    EXPECT_TRUE(value) << sql;
    return value ? *value : -1;
  }

  std::int64_t count_rows(std::string_view table) { return scalar("SELECT COUNT(*) FROM " + std::string(table)); }

 private:
  corvetail::testing::TempFolder folder_;
  SqliteStorePtr store_;
};

/// The value of a store result, failing the test when it is an error.
template <class T>
T ok(Result<T> result) {
  EXPECT_TRUE(result) << result.error().message;
  return result ? std::move(*result) : T{};
}
/// Fails the test when a store write failed.
inline void ok(Result<void> result) { EXPECT_TRUE(result) << result.error().message; }

inline Bytes peer(std::uint8_t tag) { return Bytes(38, tag); }

/// A plain, opened text message.
inline ChatMessage text_message(std::string group, std::string id, std::uint8_t sender, std::int64_t timestamp,
                                std::string text = "hola") {
  ChatMessage m;
  m.group_id = std::move(group);
  m.id = std::move(id);
  m.sender_peer_id = peer(sender);
  m.sender_name = "nombre";
  m.timestamp = timestamp;
  m.text = std::move(text);
  return m;
}

/// A sealed, unopened message: the envelope only.
inline ChatMessage sealed_message(std::string group, std::string id, std::uint8_t sender, std::int64_t timestamp,
                                  Bytes enc_body = Bytes{9, 9, 9}) {
  ChatMessage m;
  m.group_id = std::move(group);
  m.id = std::move(id);
  m.sender_peer_id = peer(sender);
  m.timestamp = timestamp;
  m.enc_body = std::move(enc_body);
  return m;
}

/// A first-version seal naming `author`.
inline Bytes seal_v1(std::uint8_t author, std::uint8_t variant = 0) {
  Bytes seal(103, variant);
  seal[0] = 1;
  std::fill(seal.begin() + 1, seal.begin() + 39, author);
  return seal;
}

}  // namespace corvetail::core::testing
