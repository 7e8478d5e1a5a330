#pragma once
// The gate every own row of a private chat passes before it is stored or sent: nothing leaves
// a chat this device cannot seal for, a blocked chat, or media that would travel in the clear;
// what passes leaves only as the sealed row, under the own pseudonym of that chat.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/crypto/pchat_subkeys.hpp"
#include "core/messaging/private_chat_key.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::core {

/// Nothing when the row is not in a private chat (it goes as a group row), the sealed row that
/// goes instead, or the sentence for the user when nothing may be sent. `identity` is the own
/// identity key pair, from whose secret the chat's pseudonym is derived. `known` is the running
/// application's own answer on whether the row's group is a private chat; without one the store
/// decides.
tl::expected<std::optional<ChatMessage>, std::string> check_private_chat_send(
    SqliteStore& store, const ChatMessage& row, const p2p::Keypair& identity,
    std::optional<bool> known = std::nullopt);

/// Why the own row may not leave `chat` (its chat, loaded with its key) whatever its seal: the
/// chat is blocked, or media the row names would travel in the clear; the sentence for the user.
std::optional<std::string_view> own_private_row_refusal(const ChatMessage& row, const ChatWithKey& chat);

/// The outer row: content fields only inside `enc_body`, the own pseudonym as sender. Nothing
/// when the row is not of that chat, has no id, the chat has no own pseudonym, or the
/// pseudonym derived here is not the chat's.
std::optional<ChatMessage> seal_private_chat_row(const ChatMessage& row, const ChatWithKey& chat,
                                                 const p2p::Keypair& identity);

/// The chat's own pseudonym derived from the identity; nothing (with a warning) when the chat
/// has none or the derived one is not the chat's.
std::optional<ChatPseudonym> own_chat_pseudonym(const ChatWithKey& chat, const p2p::Keypair& identity);
/// `seal_private_chat_row` with the pseudonym of `own_chat_pseudonym`, for many rows of a chat.
std::optional<ChatMessage> seal_private_chat_row(const ChatMessage& row, const ChatWithKey& chat,
                                                 const ChatPseudonym& pseudonym);

}  // namespace corvetail::core
