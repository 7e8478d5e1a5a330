/*
 * Sets up the journal first and then takes the snapshot, which runs even when the journal failed;
 * the number of adopted messages is logged only if this call reports that it took the snapshot.
 */
#include "app/vault/cards/album_card_startup.hpp"

#include <spdlog/spdlog.h>

#include "app/vault/cards/own_album_messages.hpp"
#include "core/store/album_card_changes.hpp"

namespace corvetail::app {

void prepare_album_cards(core::SqliteStore& store, ByteView own_peer_id) {
  if (auto journal = core::create_album_message_index(store); !journal) {
    spdlog::warn("[VAULT-SEAL] diario de las tarjetas de álbum sin activar al abrir: {}", journal.error().message);
  }
  if (auto [taken, count] = snapshot_legacy_own_album_tags(store, own_peer_id); taken) {
    spdlog::info("[VAULT-SEAL] foto de los mensajes-álbum heredados: {} adoptados", count);
  }
}

}  // namespace corvetail::app
