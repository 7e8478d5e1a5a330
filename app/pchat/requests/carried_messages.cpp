#include "app/pchat/requests/carried_messages.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "app/program/log_text.hpp"
#include "core/messaging/group_send.hpp"
#include "core/messaging/private_send_gate.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/messages_seal.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::pchat {
namespace {

std::string unsent_key(std::string_view chat_id) { return std::string(kUnsentCarriedPrefix) + std::string(chat_id); }

/// The ids of a stored list, in order; text that is no list of ids reads as none.
std::vector<std::string> listed_ids(const std::optional<std::string>& text) {
  std::vector<std::string> ids;
  if (!text) return ids;
  const auto list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return ids;
  for (const auto& id : list) {
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  return ids;
}

/// The row as it travels, or nothing while the gate's rules keep it from leaving as it is.
std::optional<core::ChatMessage> sealed_for(const core::ChatMessage& row, const std::optional<CarrySeal>& seal) {
  if (!seal || core::own_private_row_refusal(row, seal->chat)) return std::nullopt;
  return core::seal_private_chat_row(row, seal->chat, seal->pseudonym);
}

/// Takes `gone` off the chat's list in one transaction, so that ids listed meanwhile stay; the
/// list goes once it is empty.
Result<void> unlist(core::SqliteStore& store, const std::string& key, const std::set<std::string>& gone) {
  auto writer = store.lock_writer();
  return core::in_transaction(*writer, core::TransactionKind::Immediate, [&](core::Connection& c) -> Result<void> {
    auto stored = core::get_config_locked(c, key);
    if (!stored) return tl::unexpected(stored.error());
    std::vector<std::string> left = listed_ids(*stored);
    std::erase_if(left, [&](const std::string& id) { return gone.contains(id); });
    if (left.empty()) return core::delete_config_locked(c, key);
    return core::set_config_locked(c, key, nlohmann::json(left).dump());
  });
}

}  // namespace

std::optional<CarrySeal> carry_seal_for(core::SqliteStore& store, const p2p::Keypair& identity, std::string_view to) {
  auto chat = core::load_chat_with_key(store, to);
  if (!chat) return std::nullopt;
  auto pseudonym = core::own_chat_pseudonym(*chat, identity);
  if (!pseudonym) return std::nullopt;
  return CarrySeal{std::move(*chat), std::move(*pseudonym)};
}

Result<std::vector<CarriedMessage>> carry_own_messages(core::Connection& writer, ByteView own_peer,
                                                       std::string_view from, std::string_view to,
                                                       const std::optional<CarrySeal>& seal) {
  auto rows = core::list_group_messages_locked(writer, from);
  if (!rows) return tl::unexpected(rows.error());
  std::vector<CarriedMessage> carried;
  std::vector<std::string> unsent;
  for (core::ChatMessage& row : *rows) {
    if (!std::ranges::equal(row.sender_peer_id, own_peer)) continue;
    row.group_id = std::string(to);
    row.enc_body.clear();
    row.seal.clear();
    row.wire_sender.clear();
    auto sealed = sealed_for(row, seal);
    if (!sealed) {
      unsent.push_back(row.id);
      carried.push_back({std::move(row), std::nullopt});
      continue;
    }
    // The row keeps its plain fields, beside them the body that travels and the pseudonym it
    // travels under, as an own row sent into the chat is kept.
    row.enc_body = sealed->enc_body;
    row.wire_sender = sealed->sender_peer_id;
    Bytes envelope = core::chat_message_envelope(*sealed);
    carried.push_back({std::move(row), std::move(envelope)});
  }
  if (unsent.empty()) return carried;
  const std::string key = unsent_key(to);
  auto stored = core::get_config_locked(writer, key);
  if (!stored) return tl::unexpected(stored.error());
  std::vector<std::string> listed = listed_ids(*stored);
  for (std::string& id : unsent) {
    if (std::ranges::find(listed, id) == listed.end()) listed.push_back(std::move(id));
  }
  if (auto written = core::set_config_locked(writer, key, nlohmann::json(listed).dump()); !written) {
    return tl::unexpected(written.error());
  }
  return carried;
}

bool has_unsent_carried(core::SqliteStore& store) {
  auto lists = core::list_config_prefix(store, kUnsentCarriedPrefix);
  return lists && !lists->empty();
}

void send_unsent_carried(PchatService& service) {
  PchatEnv& env = service.env();
  core::SqliteStore& store = *env.host_store();
  auto lists = core::list_config_prefix(store, kUnsentCarriedPrefix);
  if (!lists) {
    spdlog::warn("[PCHAT] no se pudieron leer los mensajes pasados que esperan para salir: {}", lists.error().message);
    return;
  }
  for (const auto& [key, value] : *lists) {
    const std::string chat_id = key.substr(kUnsentCarriedPrefix.size());
    const auto seal = carry_seal_for(store, env.host_identity_keypair(), chat_id);
    std::set<std::string> gone;
    std::vector<std::pair<std::string, Bytes>> ready;
    for (const std::string& id : listed_ids(value)) {
      auto row = core::get_message(store, chat_id, id);
      if (!row) {
        spdlog::warn("[PCHAT] no se pudo leer el mensaje {} del chat {}: {}", short_id(id), short_id(chat_id),
                     row.error().message);
        break;
      }
      if (!*row) {
        gone.insert(id);
        continue;
      }
      auto sealed = sealed_for(**row, seal);
      if (!sealed) {
        if ((*row)->timestamp + kUnsentCarriedLifetime < env.host_now()) {
          spdlog::warn("[PCHAT] el mensaje {} del chat {} no se pudo sellar en 30 días: queda en el chat sin enviar",
                       short_id(id), short_id(chat_id));
          gone.insert(id);
        }
        continue;
      }
      auto saved = core::update_message_seal(store, chat_id, id, sealed->enc_body, {}, sealed->sender_peer_id);
      if (!saved) {
        spdlog::warn("[PCHAT] no se pudo guardar el sobre del mensaje {} del chat {}: {}", short_id(id),
                     short_id(chat_id), saved.error().message);
        continue;
      }
      gone.insert(id);
      ready.emplace_back(id, core::chat_message_envelope(*sealed));
    }
    if (gone.empty()) continue;
    // Handed to the send before they leave the list: a crash in between sends them once more,
    // which the other side files once, rather than never.
    if (!ready.empty()) {
      spdlog::info("[PCHAT] {} mensaje(s) pasados al chat {} salen ahora que se pueden sellar", ready.size(),
                   short_id(chat_id));
    }
    for (auto& [id, envelope] : ready) env.host_send_chat_message(chat_id, id, std::move(envelope));
    if (auto unlisted = unlist(store, key, gone); !unlisted) {
      // Sent anyway: a message listed again goes once more, which the other side files once.
      spdlog::warn("[PCHAT] no se pudo anotar qué mensajes pasados del chat {} han salido: {}", short_id(chat_id),
                   unlisted.error().message);
    }
  }
}

}  // namespace corvetail::app::pchat
