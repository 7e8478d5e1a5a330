#include "app/group_tasks/deleted_album_cards.hpp"

#include <spdlog/spdlog.h>

#include "app/media_delete/delete_message_with_media.hpp"
#include "app/state/open_account.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app {

void remove_deleted_album_cards(const AppState& state, InterfaceEvents& events, const std::vector<AlbumCardRef>& cards) {
  // An account that is closing (or not open yet) has nothing to delete from: the list goes.
  if (!open_account(state)) {
    spdlog::warn("[ACCT] {} tarjeta(s) del álbum borrado en otro dispositivo sin quitar: sin estado", cards.size());
    return;
  }
  for (const auto& card : cards) {
    auto deleted = delete_own_message_with_media(state, events, card.message_id, card.group_id);
    if (!deleted) {
      spdlog::warn("[ACCT] tarjeta {} del álbum borrado en otro dispositivo, sin quitar: {}",
                   message_chars(card.message_id), deleted.error());
    }
  }
}

}  // namespace corvetail::app
