#pragma once
// What of a group or a private chat may leave this node for one asker. A private chat goes
// whole to another device of the account, and only when this node holds the chat key and its own
// pseudonym there, re-sealed so that it travels as the chat's own rows do. The partner (the peer
// the chat was made with, or a device whose certificate names that person), whose request proves
// it holds the chat's key, gets the rows it could have had from the chat's topic: the sealed
// ones, in the form they travelled, so that a text lost on its side (a crash, a cut link) comes
// back from this one. Another identity holding the key is no partner. Everyone else gets
// nothing of it, exactly as for an id this node does not hold: a stranger learns nothing of the
// chat, not even that it exists. A group goes whole to an own device and in the form it
// travelled to anyone else, written there or not (a newcomer who has
// only read catches up like an author); a group with a key, or with key events, or whose key
// material cannot be read, goes to others with its sealed rows only, which only the key's
// holders open. Every doubt withholds.
#include <optional>
#include <string_view>
#include <vector>

#include "core/history/requester_class.hpp"
#include "core/messaging/private_chat_key.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::core {

struct PageDecision {
  enum class Kind { Empty, PrivateChat, GroupForOwnDevice, GroupForOthers, ChatForPartner };
  Kind kind = Kind::Empty;
  /// With `PrivateChat`: the chat, its key and the own pseudonym in it.
  std::optional<ChatWithKey> chat;
  /// With `GroupForOthers`: only rows with a sealed body go (a `ChatForPartner` sends no other).
  bool sealed = true;
};

/// Nothing when the id is known not to be a private chat; otherwise what of the chat the asker
/// gets (`Empty` also when the store cannot tell whether it is one).
std::optional<PageDecision> classify_private_chat(SqliteStore& store, std::string_view id,
                                                  const RequesterAudience& audience);

/// Never fails: a store error withholds (an empty decision, or a group served sealed), with a
/// warning naming the id.
PageDecision classify_history_request(SqliteStore& store, std::string_view group_id, const RequesterAudience& audience);

struct ResealedChat {
  std::vector<ChatMessage> messages;
  std::size_t resealed = 0;
  std::size_t omitted = 0;
};

/// The chat's rows as a sibling may receive them, in their order: the own ones (`account` is the
/// account's peer id in byte form) sealed afresh under the own pseudonym, the other side's in
/// the form they travelled when they have a sealed body; the rest are omitted. Without the
/// identity nothing can be sealed, so every own row is omitted.
ResealedChat reseal_chat_messages_for_sibling(std::vector<ChatMessage> rows, const ChatWithKey& chat, ByteView account,
                                              const p2p::Keypair* identity);

}  // namespace corvetail::core
