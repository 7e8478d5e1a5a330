#pragma once
// Who signs what this device says in a conversation: in a group the node's identity, in a
// private chat of this device the pseudonym derived for that chat, and only when it is the one
// the chat stored, so that nothing said there can be tied to the identity.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct ChatSigner {
  Bytes peer_id;
  p2p::Keypair keypair;
  std::string peer_id_text;  // base58
};

inline constexpr std::string_view kChatSignerCannotCheck = "No se pudo comprobar si es un chat privado.";
inline constexpr std::string_view kChatSignerNotHere = "No es un chat privado de este dispositivo.";
inline constexpr std::string_view kChatSignerBadId = "El identificador del chat privado no es válido.";
inline constexpr std::string_view kChatSignerOtherIdentity = "Este chat privado pertenece a otra identidad.";

/// The signer for `id` given the own `identity`, or the sentence for the user (a failed
/// private-chat test is logged; a failed read of the chat answers the store's text).
/// Synchronous store user.
tl::expected<ChatSigner, std::string> check_private_chat_id(SqliteStore& store, const p2p::Keypair& identity,
                                                            std::string_view id);

}  // namespace corvetail::core
