#pragma once
// How far a stored row is trusted, and settling rival copies (contenders) of one message id once
// the group key tells them apart. Synchronous store users; run them on a blocking worker.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/open_received.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Stores the media keys an admitted or opened message carries (the media-key table's owner
/// provides it).
using MediaKeySaver = std::function<void(const ChatMessage&)>;

enum class StoredVerdict { None, Unconfirmed, Signed, StoreError };

struct StoredMessageCheck {
  StoredVerdict verdict = StoredVerdict::None;
  std::int64_t timestamp = 0;  // the stored row's, when there is one
};

/// How the stored row with the row's group id and id opens under the key.
StoredMessageCheck open_stored_message(SqliteStore& store, const ChatMessage& row, const GroupKeyBytes& key);

/// The stored row, as it would be served, carries a valid seal and opens Signed keeping it.
bool own_row_serves_signed(const ChatMessage& stored, const GroupKeyBytes& key);

/// Admits the contenders of an id that the key confirms; returns how many were admitted.
std::size_t settle_message_contenders(SqliteStore& store, std::string_view group_id, std::string_view id,
                                      const GroupKeyBytes& key, const MediaKeySaver& save_media_keys,
                                      std::optional<std::int64_t> now = current_time_seconds());

/// Which contenders may displace a row that did not open Signed.
enum class ContenderSender {
  Any,        // lenient: any Signed contender
  SameAsRow,  // strict: only one from the row's sender
};

/// Removes the unconfirmed stored row in favour of a Signed contender and settles the id.
std::size_t replace_with_signed_contender(SqliteStore& store, const ChatMessage& row, const GroupKeyBytes& key,
                                          ContenderSender which, const MediaKeySaver& save_media_keys,
                                          std::optional<std::int64_t> now = current_time_seconds());

}  // namespace corvetail::core
