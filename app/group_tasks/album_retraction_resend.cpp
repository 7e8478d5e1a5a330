/*
 * Runs retract_album_card inside a coroutine that has no suspension point of its own and turns an
 * error into a warning.
 */
#include "app/group_tasks/album_retraction_resend.hpp"

#include <spdlog/spdlog.h>

#include "app/media_delete/album_card_retraction.hpp"
#include "p2p/util/short_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

// The parameters are taken by value, so the coroutine frame owns them.
p2p::Task<void> resend_album_card_retraction(AppState state, std::string card_id, std::string chat_id) {
  auto outcome = retract_album_card(state, card_id, chat_id);
  if (outcome) co_return;
  spdlog::warn("[CMD] reenvío de la retirada de una tarjeta de álbum {} del grupo {}: {}", message_chars(card_id),
               utf8_prefix(chat_id, 8), outcome.error());
}

}  // namespace corvetail::app
