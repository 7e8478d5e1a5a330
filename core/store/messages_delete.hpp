#pragma once
// Removing single group messages together with their statistics and contenders.
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// Deletes one row on the caller's connection (normally the writer inside a transaction) and,
/// when a row went, lowers `group_stats` by one message and its media size, never below 0.
Result<bool> delete_message_row(Connection& connection, std::string_view group_id, std::string_view id);

/// Deletes a message with its contenders, in one transaction. No row is no error.
Result<void> delete_message(SqliteStore& store, std::string_view group_id, std::string_view id);

/// Deletes the row only while it still carries exactly `enc_body` and nobody has opened it since
/// the caller read it; false for an empty `enc_body`.
Result<bool> delete_sealed_message_if_unchanged(SqliteStore& store, std::string_view group_id, std::string_view id,
                                                ByteView enc_body);

}  // namespace corvetail::core
