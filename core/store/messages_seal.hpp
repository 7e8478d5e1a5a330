#pragma once
// Sealed rows in the store: listing the rows that wait for their key, writing the opened fields
// back, and replacing or clearing a row's seal by compare-and-set.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct SealedRow {
  std::string id;
  Bytes enc_body;
  bool operator==(const SealedRow&) const = default;
};

/// The rows of the group whose `enc_body` is filled and whose nine plaintext columns are empty.
Result<std::vector<SealedRow>> list_sealed_messages(SqliteStore& store, std::string_view group_id);

/// Writes the nine plaintext fields of `opened` into the row while it still holds `enc_body` and
/// `stored_seal` and none of its plaintext columns has been written. True when a row was written.
Result<bool> write_opened_fields(SqliteStore& store, std::string_view group_id, std::string_view id,
                                 ByteView enc_body, ByteView stored_seal, const ChatMessage& opened);

/// Replaces a row's envelope, seal and wire sender; nothing happens for an empty `enc_body`.
/// True when a row changed.
Result<bool> update_message_seal(SqliteStore& store, std::string_view group_id, std::string_view id,
                                 ByteView enc_body, ByteView seal, ByteView wire_sender);

/// Empties the row's seal while its envelope and seal are still the given ones. False for an
/// empty `seal`, and when the row changed in the meantime.
Result<bool> clear_message_seal(SqliteStore& store, std::string_view group_id, std::string_view id,
                                ByteView enc_body, ByteView seal);

}  // namespace corvetail::core
