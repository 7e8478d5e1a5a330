#pragma once
// Opening received sealed rows, deciding how far a stored row is trusted, and settling rival
// copies (contenders) of one message id once the group key tells them apart.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/seal_status.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Unsigned rows dated from this second on (2027-01-01 00:00:00 UTC) are never admitted.
inline constexpr std::int64_t kUnsignedCutoff = 1'798'761'600;

struct OpenedMessage {
  ChatMessage message;
  SealStatus status;
};

/// Stores the media keys an admitted or opened message carries (the media-key table's owner
/// provides it).
using MediaKeySaver = std::function<void(const ChatMessage&)>;

/// The row with its body fields filled in, or nothing when the body does not decrypt or decode.
/// A row without `enc_body` comes back as it is, Unsigned. The outer seal is not checked here.
std::optional<OpenedMessage> open_sealed_message(const ChatMessage& row, const GroupKeyBytes& key);

enum class StoredVerdict { None, Unconfirmed, Signed, StoreError };

struct StoredMessageCheck {
  StoredVerdict verdict = StoredVerdict::None;
  std::int64_t timestamp = 0;  // the stored row's, when there is one
};

/// How the stored row with the row's group id and id opens under the key.
StoredMessageCheck open_stored_message(SqliteStore& store, const ChatMessage& row, const GroupKeyBytes& key);

/// The stored row, as it would be served, carries a valid seal and opens Signed keeping it.
bool own_row_serves_signed(const ChatMessage& stored, const GroupKeyBytes& key);

/// The current time in seconds, or nothing when the clock cannot be read.
std::optional<std::int64_t> current_time_seconds();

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

/// Why a private-chat ingestion refuses a group row; the numbers appear in log lines.
enum class RowRejection : std::uint8_t {
  NoEnvelope = 5,
  Unreadable = 6,
  OtherKeyVersion = 7,
  NotSendersSignature = 8,
  NoAuthorSignature = 9,
  UnknownSuite = 10,
  IdTaken = 11,
  OwnEcho = 12,
  StoreFailure = 13,
};

std::string_view rejection_text(RowRejection reason);

/// Logs the row's refusal with its author status and returns the reason (8 to 13).
RowRejection reject_author_row(const ChatMessage& row, const SealStatus& status, RowRejection reason);

/// Logs the refusal of a row that came without a network envelope and returns the reason.
RowRejection log_row_without_envelope(const ChatMessage& row, RowRejection reason);

}  // namespace corvetail::core
