/*
 * Turns a round's own album messages into newer copies of themselves, where one is needed. The
 * album list is read once and shared by the whole loop, which has each message rebuilt without a
 * write and then acts on the outcome. A rebuilt message goes through a fixed sequence: group key
 * check, read of the current row, guarded save, second look at the row, publication. Work that can
 * be tried later leaves its key in the caller's retry set, while an error is returned when the
 * step cannot go on.
 */
#include "app/vault/cards/album_message_republish.hpp"

#include <spdlog/spdlog.h>

#include "app/outbound/live_send.hpp"
#include "app/outbound/nerve_push.hpp"
#include "app/outbound/own_seal_hooks.hpp"
#include "app/vault/cards/album_message_refresh.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/group_send.hpp"
#include "core/messaging/seal_outgoing.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/short_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

struct Republisher {
  const AppState& state;
  const OpenAccount& account;
  AlbumMessageKeys& retry;

  // Stores, seals and publishes the refreshed message; a message the user deleted meanwhile
  // is never published again.
  void republish(const core::ChatMessage& fresh) {
    core::SqliteStore& store = *account.store;
    const AlbumMessageKey key{fresh.group_id, fresh.id};
    const auto id8 = message_chars(fresh.id);
    const auto group8 = utf8_prefix(fresh.group_id, 8);
    // Checked before anything is written, so a group without a usable key leaves the stored
    // message as it was and its key waits in `retry`.
    if (auto guarded = core::require_group_key(store, fresh.group_id); !guarded) {
      spdlog::debug("[VAULT-SEAL] mensaje-álbum {} sin refrescar en el grupo {}: {}", id8, group8,
                    core::seal_refusal_text(guarded.error()));
      retry.insert(key);
      return;
    }
    auto old = core::get_message(store, fresh.group_id, fresh.id);
    if (!old) {
      spdlog::warn("[VAULT-SEAL] mensaje-álbum {} sin comprobar que sigue: {}", id8, old.error().message);
      retry.insert(key);
      return;
    }
    // A read that succeeds but finds no row means the message is gone, so its key is not put in
    // `retry`, unlike after the failed read above.
    if (!*old) return;
    const Bytes own_peer = account.identity->peer_id.to_bytes();
    auto stored = core::save_own_message_guarded(store, account.identity->keypair, fresh, *old,
                                                 own_seal_hooks(state, own_peer));
    if (!stored) {
      spdlog::warn("[VAULT-SEAL] mensaje-álbum {} sin republicar en el grupo {}: {}", id8, group8,
                   stored.error().detail.empty() ? core::seal_refusal_text(stored.error()) : stored.error().detail);
      retry.insert(key);
      return;
    }
    // Sealing can take a while, so the row is looked up again before anything leaves the node. A
    // failed read does not stop the publication; a successful one that finds nothing does.
    if (auto still = core::get_message(store, fresh.group_id, fresh.id); still && !*still) {
      spdlog::info("[VAULT-SEAL] mensaje-álbum {} quitado mientras se preparaba: no se republica", id8);
      return;
    }
    // Built from the message the save returned, not from `fresh`, and used for both the live send
    // and the push, so the two carry the same bytes.
    const Bytes envelope = core::chat_message_envelope(*stored);
    publish_live_send(state, fresh.group_id, fresh.id, envelope);
    queue_nerve_push(state, "album-refresh:" + fresh.id, fresh.group_id, envelope);
    spdlog::info("[VAULT-SEAL] mensaje-álbum {} refrescado en el grupo {} (piezas re-selladas)", id8, group8);
  }
};

}  // namespace

tl::expected<void, std::string> refresh_own_album_messages(const AppState& state, const OpenAccount& account,
                                                           const std::vector<core::ChatMessage>& messages,
                                                           AlbumMessageKeys& retry) {
  if (messages.empty()) return {};
  core::SqliteStore& store = *account.store;
  auto albums = core::list_albums(store);
  if (!albums) return tl::unexpected(albums.error().message);
  const Bytes own_peer = account.identity->peer_id.to_bytes();
  Republisher republisher{state, account, retry};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    auto outcome = refresh_album_message(store, *albums, message, own_peer, core::store_now_seconds());
    if (std::holds_alternative<refresh::AlbumChanged>(outcome)) {
      spdlog::info("[VAULT-SEAL] mensaje-álbum {} sin refrescar en esta vuelta: su álbum cambió mientras se rehacía",
                   message_chars(message.id));
      retry.emplace(message.group_id, message.id);
    } else if (std::holds_alternative<refresh::NotSettled>(outcome)) {
      spdlog::info("[VAULT-SEAL] mensajes-álbum sin refrescar en esta vuelta: el Baúl no está asentado");
      // The state concerns the whole vault, so the loop stops here and this message and all later
      // ones are put off. With five messages and i = 2, messages 2, 3 and 4 go to `retry`, while 0
      // and 1 were already dealt with.
      for (std::size_t rest = i; rest < messages.size(); ++rest) {
        retry.emplace(messages[rest].group_id, messages[rest].id);
      }
      return {};
    } else if (const auto* failed = std::get_if<refresh::Failed>(&outcome)) {
      // Ends the step at once: messages already republished stay so, and the keys of this one and
      // the later ones are not added to `retry` here.
      return tl::unexpected(failed->error);
    } else if (const auto* refreshed = std::get_if<refresh::Refreshed>(&outcome)) {
      republisher.republish(refreshed->message);
    }
  }
  return {};
}

}  // namespace corvetail::app
