#pragma once
// Opening received sealed rows with the group key, and the reasons for which a row is refused.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/seal_status.hpp"
#include "core/records/chat_message.hpp"

namespace corvetail::core {

/// Unsigned rows dated from this second on (2027-01-01 00:00:00 UTC) are never admitted.
inline constexpr std::int64_t kUnsignedCutoff = 1'798'761'600;

struct OpenedMessage {
  ChatMessage message;
  SealStatus status;
};

/// The row with its body fields filled in, or nothing when the body does not decrypt or decode.
/// A row without `enc_body` comes back as it is, Unsigned. The outer seal is not checked here.
std::optional<OpenedMessage> open_sealed_message(const ChatMessage& row, const GroupKeyBytes& key);

/// The current time in seconds, or nothing when the clock cannot be read.
std::optional<std::int64_t> current_time_seconds();

/// Why a received row is refused before it is stored; the numbers appear in log lines.
enum class RowRejection : std::uint8_t {
  NoChat = 0,          // private chats from here to NotAPseudonym
  ChatBlocked = 1,
  NoSender = 2,
  NeitherOfTheTwo = 3,
  NotAPseudonym = 4,
  NoEnvelope = 5,
  Unreadable = 6,
  OtherKeyVersion = 7,
  NotSendersSignature = 8,
  NoAuthorSignature = 9,
  UnknownSuite = 10,
  IdTaken = 11,
  OwnEcho = 12,
  StoreFailure = 13,
  OuterSeal = 15,
};

std::string_view rejection_text(RowRejection reason);

/// Logs the row's refusal with its author status and returns the reason (8 to 13).
RowRejection reject_author_row(const ChatMessage& row, const SealStatus& status, RowRejection reason);

/// Logs the refusal of a row that came without a network envelope and returns the reason.
RowRejection log_row_without_envelope(const ChatMessage& row, RowRejection reason);

}  // namespace corvetail::core
