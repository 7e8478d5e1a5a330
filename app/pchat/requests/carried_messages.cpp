#include "app/pchat/requests/carried_messages.hpp"

#include <spdlog/spdlog.h>

#include <limits>

#include "app/program/log_text.hpp"
#include "core/messaging/group_send.hpp"
#include "core/messaging/private_send_gate.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::pchat {

Result<std::vector<CarriedMessage>> carry_own_messages(core::SqliteStore& store, const p2p::Keypair& identity,
                                                       std::string_view from, std::string_view to) {
  auto rows = core::list_messages_after(store, from, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max(), core::MessagesAfter::All);
  if (!rows) return tl::unexpected(rows.error());
  const Bytes own = p2p::PeerId::from_public_key(identity.public_key()).to_bytes();
  std::vector<CarriedMessage> carried;
  for (core::ChatMessage& row : *rows) {
    if (row.sender_peer_id != own) continue;
    row.group_id = std::string(to);
    row.enc_body.clear();
    row.seal.clear();
    row.wire_sender.clear();
    auto sealed = core::check_private_chat_send(store, row, identity, true);
    if (!sealed || !*sealed) {
      spdlog::warn("[PCHAT] el mensaje {} no pasa del chat {} al chat {}: {}", short_id(row.id), short_id(from),
                   short_id(to), sealed ? "no es un chat privado" : sealed.error());
      continue;
    }
    // The row keeps its plain fields, beside them the body that travels and the pseudonym it
    // travels under, as an own row sent into the chat is kept.
    row.enc_body = (*sealed)->enc_body;
    row.wire_sender = (*sealed)->sender_peer_id;
    Bytes envelope = core::chat_message_envelope(**sealed);
    carried.push_back({std::move(row), std::move(envelope)});
  }
  return carried;
}

}  // namespace corvetail::app::pchat
