#include "core/history/page_decision.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/messaging/private_send_gate.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

using PageKind = PageDecision::Kind;

// Only a group with neither a key nor key events, a legacy open group, goes out unsealed.
bool group_goes_sealed(SqliteStore& store, std::string_view group_id) {
  auto key = get_group_key(store, group_id);
  if (!key) {
    spdlog::warn("[SYNC] no se pudo leer la clave del grupo {}: {} — se sirve como sellado", first_chars(group_id),
                 key.error().message);
    return true;
  }
  if (*key) return true;
  auto events = count_key_events(store, group_id);
  if (!events) {
    spdlog::warn("[SYNC] no se pudieron leer los eventos de llave del grupo {}: {} — se sirve como sellado",
                 first_chars(group_id), events.error().message);
    return true;
  }
  return *events;
}

// The peer the chat was made with, or a device whose certificate names that person. The key
// alone is no partner: a second identity holding it, leaked or shared, would read the whole chat.
bool asks_as_partner(const DirectChatRow& chat, const RequesterAudience& audience) {
  const auto named = [&chat](const std::optional<p2p::PeerId>& peer) {
    return peer && std::ranges::equal(peer->to_bytes(), chat.peer);
  };
  return named(audience.asker) || named(audience.person);
}

// The partner could have read every sealed row on the chat's topic; a chat this node blocked
// sends nothing more to that side, nor one it cannot read.
PageDecision partner_decision(SqliteStore& store, std::string_view chat_id, const RequesterAudience& audience) {
  auto chat = get_direct_chat(store, chat_id);
  if (!chat || !*chat || (*chat)->state == kDirectChatBlocked) {
    spdlog::debug("[PCHAT] el chat {} pedido con la prueba de su clave está bloqueado o no se puede leer: se responde vacío",
                  first_chars(chat_id));
    return {};
  }
  if (!asks_as_partner(**chat, audience)) {
    spdlog::debug("[PCHAT] el chat {} pedido con la prueba de su clave por quien no es la otra persona: se responde vacío",
                  first_chars(chat_id));
    return {};
  }
  return PageDecision{PageKind::ChatForPartner, std::nullopt, true};
}

PageDecision private_chat_decision(SqliteStore& store, std::string_view chat_id, const RequesterAudience& audience) {
  if (!audience.own_device) {
    if (audience.key_proven) return partner_decision(store, chat_id, audience);
    spdlog::debug("[PCHAT] un chat directo ({}) pedido por quien no es de la cuenta ni prueba su clave: se responde vacío",
                  first_chars(chat_id));
    return {};
  }
  auto chat = load_chat_with_key(store, chat_id);
  if (!chat || chat->chat.my_pseudo.empty()) {
    spdlog::warn("[PCHAT] el chat {} pedido por un hermano sin su clave o mi seudónimo aquí: se responde vacío",
                 first_chars(chat_id));
    return {};
  }
  return PageDecision{PageKind::PrivateChat, std::move(chat), true};
}

}  // namespace

std::optional<PageDecision> classify_private_chat(SqliteStore& store, std::string_view id,
                                                  const RequesterAudience& audience) {
  auto private_chat = is_direct_chat(store, id);
  if (!private_chat) {
    spdlog::warn("[PCHAT] no se pudo comprobar si {} es un chat directo: {} — se responde vacío", first_chars(id),
                 private_chat.error().message);
    return PageDecision{};
  }
  if (!*private_chat) return std::nullopt;
  return private_chat_decision(store, id, audience);
}

PageDecision classify_history_request(SqliteStore& store, std::string_view group_id,
                                      const RequesterAudience& audience) {
  if (auto chat = classify_private_chat(store, group_id, audience)) return std::move(*chat);
  auto group = get_group(store, group_id);
  if (!group || !*group) return {};
  if (audience.own_device) return PageDecision{PageKind::GroupForOwnDevice, std::nullopt, false};
  // Anyone else gets the group as it travelled on its topic, whether or not it ever wrote there:
  // a newcomer who has only read is owed the history as much as an author. What keeps a keyed
  // group to its members is the seal, not who asks.
  return PageDecision{PageKind::GroupForOthers, std::nullopt, group_goes_sealed(store, group_id)};
}

ResealedChat reseal_chat_messages_for_sibling(std::vector<ChatMessage> rows, const ChatWithKey& chat, ByteView account,
                                              const p2p::Keypair* identity) {
  ResealedChat out;
  out.messages.reserve(rows.size());
  // Derived once for the page: the derivation costs about what a signature does.
  const auto pseudonym = identity ? own_chat_pseudonym(chat, *identity) : std::nullopt;
  for (auto& row : rows) {
    if (std::ranges::equal(row.sender_peer_id, account)) {
      auto sealed = pseudonym ? seal_private_chat_row(row, chat, *pseudonym) : std::nullopt;
      if (!sealed) {
        ++out.omitted;
        continue;
      }
      out.messages.push_back(std::move(*sealed));
      ++out.resealed;
    } else if (!row.enc_body.empty()) {
      out.messages.push_back(to_envelope_form(std::move(row)));
    } else {
      ++out.omitted;
    }
  }
  return out;
}

}  // namespace corvetail::core
