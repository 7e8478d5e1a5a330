#include "app/pchat/requests/private_rows_registration.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/group_tasks/group_cards.hpp"
#include "app/outbound/nerve_push.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/pchat_direct_chats.hpp"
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
  if (!store || !running) return tl::unexpected(std::string("La aplicación aún está arrancando."));
  auto chat = core::get_direct_chat(*store, chat_id);
  if (!chat) return tl::unexpected(chat.error().message);
  if (!*chat) return tl::unexpected(std::string("No es un chat privado de este dispositivo."));
  auto pseudonym = core::derive_chat_pseudonym_key(core::pchat_identity_secret(running->keypair), chat_id);
  if (!pseudonym) return tl::unexpected(std::string("El identificador del chat privado no es válido."));
  if (!std::ranges::equal(pseudonym->peer_id.to_bytes(), (*chat)->my_pseudo)) {
    return tl::unexpected(std::string("Este chat privado pertenece a otra identidad."));
  }
  auto envelope = archive_request_envelope(chat_id, pseudonym->keypair, pseudonym->peer_id, now);
  if (!envelope) return tl::unexpected(std::string("Sign error: la clave del seudónimo no firma"));
  return ChatRegistration{std::move(*envelope), pseudonym->peer_id.to_base58()};
}

}  // namespace

void prepare_chat_record(const AppState& state, const std::string& chat_id) {
  const std::int64_t now = core::store_now_seconds();
  auto registration = chat_registration(state, chat_id, now);
  if (!registration) {
    spdlog::warn("[PCHAT] no se pudo preparar el registro del chat {}: {}", utf8_prefix(chat_id, 8),
                 registration.error());
    return;
  }
  queue_nerve_push(state, fmt::format("archive:{}:{}", chat_id, now), chat_id, registration->envelope);
  (void)core::archive_group(*state.store_cell->get(), chat_id, registration->requester);
}

}  // namespace corvetail::app::pchat
