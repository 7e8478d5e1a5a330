#pragma once
// The private chats of the account in its state: "chat/" + chat id holds a `ChatV1` with the
// chat's key, the other person and how far the chat has come (1 waiting for the accept, 2
// active; blocking travels as "block/" records). A chat never goes back from active to
// waiting, renames and the verified mark flow from any device's row, and what the account
// already says is never erased. A chat deleted in the account is not brought back from here.
#include <array>
#include <optional>
#include <string_view>

#include "app/pchat/account/apply_notes.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/store/pchat_rows.hpp"

namespace corvetail::app::pchat {

/// The chat's name as the account keeps it: cleaned to 64 characters, "Chat privado" when empty.
std::string clean_chat_name(std::string_view name);
core::ChatV1 chat_record_from_row(const core::DirectChatRow& row, ByteView chat_key, std::uint32_t key_version);
/// None when the two describe different chats (key or peer) or `current` already says it all.
std::optional<core::ChatV1> merge_chat_record(const core::ChatV1& current, const core::ChatV1& fresh);
/// "chat/" + id from the stored chat; whether it wrote.
Result<bool> project_chat(PchatService& service, std::string_view chat_id);

/// What a record from the account needs checked before this device takes it.
struct PreparedChat {
  /// The record's pseudonym of the other person, or empty when it is none of theirs.
  Bytes peer_pseudo;
  std::array<std::uint8_t, 16> chat_id{};
  std::array<std::uint8_t, 32> chat_key{};
};
/// None for a record this device must not take: a malformed id or key, a chat with oneself,
/// a peer that is no peer id.
std::optional<PreparedChat> prepare_chat_from_record(PchatService& service, std::string_view chat_id,
                                                     const core::ChatV1& record);
/// Brings a stored chat in line with the account's record, and queues "chat/" + id when the
/// row knows more than the record.
Result<void> update_chat_from_record(PchatService& service, const core::DirectChatRow& row, const core::ChatV1& record,
                                     ByteView peer_pseudo, ApplyNotes& notes);
/// Creates on this device a chat that only the account knows, blocked when the account or the
/// store blocks the person; nothing when the id is taken by a group, another key or messages.
/// Whether it created.
Result<bool> create_chat_from_record(PchatService& service, std::string_view chat_id, const core::ChatV1& record,
                                     const PreparedChat& prepared, ApplyNotes& notes);

}  // namespace corvetail::app::pchat
