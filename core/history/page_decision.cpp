#include "core/history/page_decision.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/messaging/private_send_gate.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

using PageKind = PageDecision::Kind;

// Someone outside the account belongs to a group when it made it or wrote in it.
Result<bool> belongs_to_group(SqliteStore& store, std::string_view group_id, ByteView peer) {
  auto reader = store.acquire_read_connection();
  auto found = query_int(*reader,
                         "SELECT EXISTS (SELECT 1 FROM groups WHERE id = ?1 AND creator_peer_id = ?2)"
                         " OR EXISTS (SELECT 1 FROM messages WHERE group_id = ?1 AND sender_peer_id = ?2)",
                         group_id, peer);
  if (!found) return tl::unexpected(found.error());
  return *found != 0;
}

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

PageDecision private_chat_decision(SqliteStore& store, std::string_view chat_id, const RequesterAudience& audience) {
  if (!audience.own_device) {
    spdlog::debug("[PCHAT] un chat directo ({}) pedido por quien no es de la cuenta: se responde vacío",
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

PageDecision classify_history_request(SqliteStore& store, std::string_view group_id, const p2p::PeerId& requester,
                                      const RequesterAudience& audience) {
  if (auto chat = classify_private_chat(store, group_id, audience)) return std::move(*chat);
  auto group = get_group(store, group_id);
  if (!group || !*group) return {};
  if (audience.own_device) return PageDecision{PageKind::GroupForOwnDevice, std::nullopt, false};
  auto member = belongs_to_group(store, group_id, requester.to_bytes());
  if (!member || !*member) return {};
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
