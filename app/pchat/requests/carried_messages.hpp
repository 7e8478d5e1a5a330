#pragma once
// The user's own messages of a chat that gives way, made again for the chat that takes its
// place, from what the transaction that removes the chat reads: a message written while the chat
// gives way is carried as well, or comes too late and finds no chat to be stored in. Each keeps
// its id, time, reply and contents (with the media it names, whose keys travel inside its sealed
// body) and is sealed as every own row of a private chat is, under the send gate's rules: under
// the staying chat's key and the user's pseudonym there. A message that cannot be sealed yet
// (the staying chat's key or pseudonym is not here yet, or a file it names has no key in the row
// yet) moves all the same, kept plain as the user's own rows are, and waits on the staying
// chat's list of messages still to go ("pchat:unsent:" and the chat id, written in the same
// transaction); the outbox loop seals and sends them, in their order, as soon as each can be.
// Keeping the id is what makes each message arrive once: a program stores a message once per
// chat and id, and a live send waiting under that id (the copy meant for the chat that went) is
// replaced by the new one.
//
//   const auto seal = carry_seal_for(store, identity, staying_id);      // before the transaction
//   auto carried = carry_own_messages(writer, own_peer, waiting_id, staying_id, seal);   // inside it
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/messaging/private_chat_key.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::pchat {

inline constexpr std::string_view kUnsentCarriedPrefix = "pchat:unsent:";
/// A message still unsealed this long after its time leaves the list: it stays in its chat, unsent.
inline constexpr std::int64_t kUnsentCarriedLifetime = 2'592'000;

/// What sealing for a chat takes: the chat with its key and the user's pseudonym there.
struct CarrySeal {
  core::ChatWithKey chat;
  core::ChatPseudonym pseudonym;
};

/// Read on the store's readers, before the transaction; none while `to` has no key or no
/// pseudonym of the user's here.
std::optional<CarrySeal> carry_seal_for(core::SqliteStore& store, const p2p::Keypair& identity, std::string_view to);

struct CarriedMessage {
  /// As the store keeps an own row: its plain fields, and once sealed the body that travels and
  /// the pseudonym it travels under.
  core::ChatMessage row;
  /// The gossip envelope that carries the sealed row; none while it waits on the list.
  std::optional<Bytes> envelope;
};

/// On `writer`, inside the transaction that removes `from`: the own messages of `from` (those of
/// `own_peer`), oldest first (within a second in the order they were stored), made again for
/// `to`, with those `seal` cannot seal added to the end of `to`'s list. A store failure is the
/// error, and the transaction goes back whole.
Result<std::vector<CarriedMessage>> carry_own_messages(core::Connection& writer, ByteView own_peer,
                                                       std::string_view from, std::string_view to,
                                                       const std::optional<CarrySeal>& seal);

/// Whether some chat has carried messages still to go.
bool has_unsent_carried(core::SqliteStore& store);

/// Seals the listed messages that can be sealed now, stores what travels beside them and hands
/// them to the send, each chat's in its order; a message gone from its chat leaves the list, and
/// so, with a warning, does one that could not be sealed within `kUnsentCarriedLifetime`.
/// Failures are logged; what is not sent stays listed.
void send_unsent_carried(PchatService& service);

}  // namespace corvetail::app::pchat
