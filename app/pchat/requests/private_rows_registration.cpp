/*
 * Builds an archive request for a private chat, signed with that chat's pseudonym key, queues it
 * for the nodes and then notes the chat as archived in the store. The building comes first and can
 * refuse with a sentence; a refusal is logged and nothing is queued or noted.
 */
#include "app/pchat/requests/private_rows_registration.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/group_tasks/group_cards.hpp"
#include "app/outbound/nerve_push.hpp"
#include "core/messaging/chat_signer.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {

namespace {

struct ChatRegistration {
  Bytes envelope;
  std::string requester;  // the pseudonym in base58
};

tl::expected<ChatRegistration, std::string> chat_registration(const AppState& state, const std::string& chat_id,
                                                               std::int64_t now) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  // Either can still be missing while the application starts, and both are dereferenced below.
  if (!store || !running) return tl::unexpected(std::string("La aplicación aún está arrancando."));
  auto signer = core::check_private_chat_id(*store, running->keypair, chat_id);
  if (!signer) return tl::unexpected(signer.error());
  // Only a private chat is registered here; anything else would speak with the identity.
  if (signer->peer_id == running->peer_id.to_bytes()) {
    return tl::unexpected(std::string(core::kChatSignerNotHere));
  }
  const auto pseudonym = p2p::PeerId::from_public_key(signer->keypair.public_key());
  auto envelope = archive_request_envelope(chat_id, signer->keypair, pseudonym, now);
  if (!envelope) return tl::unexpected(std::string("Sign error: la clave del seudónimo no firma"));
  return ChatRegistration{std::move(*envelope), signer->peer_id_text};
}

}  // namespace

void prepare_chat_record(const AppState& state, const std::string& chat_id) {
  // The clock is read once, so the time in the outbox key is the one the envelope was made with.
  const std::int64_t now = core::store_now_seconds();
  auto registration = chat_registration(state, chat_id, now);
  if (!registration) {
    spdlog::warn("[PCHAT] no se pudo preparar el registro del chat {}: {}", utf8_prefix(chat_id, 8),
                 registration.error());
    return;
  }
  // The time is part of the key: a chat prepared at 1000 and again at 1060 gets the keys
  // "archive:{chat}:1000" and "archive:{chat}:1060", while two calls within one second share a
  // key.
  queue_nerve_push(state, fmt::format("archive:{}:{}", chat_id, now), chat_id, registration->envelope);
  (void)core::archive_group(*state.store_cell->get(), chat_id, registration->requester);
}

}  // namespace corvetail::app::pchat
