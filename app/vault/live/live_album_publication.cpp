#include "app/vault/live/live_album_publication.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <mutex>
#include <thread>

#include "app/media_send/provider_announcements.hpp"
#include "app/nostr/album_pointer.hpp"
#include "app/runtime/block_on.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/albums/album_manifest_object.hpp"
#include "core/media/live_manifest_seal.hpp"
#include "core/store/album_walks.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

using Failure = tl::unexpected<std::string>;

// The relays answer within the client's own acknowledgement wait; this only guards against a
// future that never wakes.
constexpr auto kPointerWaitLimit = std::chrono::seconds(60);

// Relays keep one pointer per album and settle pointers of equal time by event id, so one
// signed in the same second as the one before could lose to it. A publication therefore waits
// (under the album's lock, at most two seconds) for a second later than the last pointer's;
// a last time further ahead, from a clock that went back, is not waited for.
void wait_past_second(std::int64_t last) {
  const auto now = core::store_now_seconds();
  if (last < now || last - now >= 2) return;
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::seconds(last + 1)));
}

struct Sealing {
  bool sealed = false;
  std::string key;
  std::string reseal_group;  ///< the group whose followers get the key with the card again
};

// Whether this version is sealed, and with which key (made and stored now when the album has
// none yet and it is the first version, or its live card already went to a group).
tl::expected<Sealing, std::string> decide_sealing(core::SqliteStore& store, const std::string& setting,
                                                  const core::AlbumLiveState& live) {
  auto stored = core::get_config(store, setting);
  if (!stored) return Failure(stored.error().message);
  if (*stored && !(*stored)->empty()) return Sealing{true, **stored, ""};
  if (live.live_ver > 0 && live.live_origin_group.empty()) return Sealing{};
  if (auto written = core::set_config(store, setting, core::random_hex_32()); !written) {
    return Failure(written.error().message);
  }
  auto reread = core::get_config(store, setting);
  return Sealing{true, reread && *reread ? **reread : std::string(), live.live_ver > 0 ? live.live_origin_group : ""};
}

std::string album_name(core::SqliteStore& store, const std::string& album_id, std::string& error) {
  auto albums = core::list_albums(store);
  if (!albums) {
    error = albums.error().message;
    return {};
  }
  for (const auto& album : *albums) {
    if (album.id == album_id) return album.name;
  }
  return "Álbum";
}

tl::expected<LiveAlbumVersion, std::string> publish_locked(const AppState& state, const std::string& album_id) {
  auto client = state.nostr.client->get();
  const auto pubkey = state.nostr.own_pubkey->get();
  if (!client || pubkey.empty()) return Failure(kNostrNotReady);
  auto account = open_account(state);
  if (!account) return Failure(account.error());
  core::SqliteStore& store = *account->store;
  auto files = core::collect_album_files(store, album_id);
  if (!files) return Failure(files.error().message);
  if (files->empty()) return Failure("Álbum vacío");
  std::string error;
  const auto name = album_name(store, album_id, error);
  if (!error.empty()) return Failure(error);
  auto live = core::get_album_live_state(store, album_id);
  if (!live) return Failure(live.error().message);
  const auto state_now = live->value_or(core::AlbumLiveState{});
  if (state_now.live_kind == "foreign") {
    return Failure("Es un álbum importado vivo: edítalo primero para bifurcarlo en colección propia");
  }
  auto parent = core::get_album_parent(store, album_id);
  if (!parent) return Failure(parent.error().message);
  if (*parent && !(*parent)->empty()) {
    return Failure("Un sub-álbum no se comparte vivo: forma parte del árbol de su álbum raíz");
  }
  const std::int64_t version = state_now.live_ver + 1;
  wait_past_second(state_now.live_ts);
  const std::int64_t now = core::store_now_seconds();
  auto sealing = decide_sealing(store, core::live_manifest_key_setting(pubkey, album_id), state_now);
  if (!sealing) return Failure(sealing.error());
  const bool sealed = sealing->sealed;
  auto tree = core::build_album_manifest(store, album_id);
  if (!tree) return Failure(tree.error().message);
  const auto& data_folder = account->identity->account_folder;
  std::string bytes = core::manifest_text(
      build_manifest_document(store, data_folder, name, *files, *tree, core::ManifestVersion{version, now}, sealed));
  if (sealed) {
    auto sealed_bytes = core::seal_live_manifest(bytes, sealing->key);
    if (!sealed_bytes) return Failure(sealed_bytes.error());
    bytes = std::move(*sealed_bytes);
  }
  auto ingested = ingest_manifest_piece(store, data_folder, bytes, name, *files);
  if (!ingested) return Failure(ingested.error());
  (void)block_on(announce_providers(state.swarm_tx, std::move(ingested->provide)), kAnnounceWaitLimit);
  auto published = block_on(
      p2p::boxed(nostr::publish_album_pointer(client, album_id, nostr::AlbumPointer{ingested->cid, version, now, false})),
      kPointerWaitLimit);
  if (!published) return Failure("los relays no respondieron a tiempo");
  if (!*published) return Failure(published->error().message);
  if (auto stored = core::set_album_live_state(store, album_id, "own", pubkey, album_id, version, ingested->cid, now);
      !stored) {
    return Failure(stored.error().message);
  }
  if (!sealing->reseal_group.empty()) {
    (void)core::set_config(store, "live-reseal-pending:" + album_id, sealing->reseal_group);
    spdlog::info("[LIVE-ALBUM] re-sellado: {} migró de claro a sellado — re-envío con clave al grupo {} en background",
                 utf8_prefix(album_id, 8), utf8_prefix(sealing->reseal_group, 8));
  }
  spdlog::info("[LIVE-ALBUM] publicado {} v{} ({} archivos{}) -> manifest {}", utf8_prefix(album_id, 8), version,
               files->size(), sealed ? ", cifrado" : "", utf8_prefix(ingested->cid, 16));
  return LiveAlbumVersion{ingested->cid, version, now, false};
}

std::mutex& publication_lock(const std::string& album_id) {
  // Album ids are random UUIDs, so one table serves every account of the process; a lock is
  // never removed (an album is published a few times a day at most).
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  auto& found = table[album_id];
  if (!found) found = std::make_unique<std::mutex>();
  return *found;
}

}  // namespace

tl::expected<LiveAlbumVersion, std::string> publish_live_version(const AppState& state, const std::string& album_id) {
  std::lock_guard held(publication_lock(album_id));
  return publish_locked(state, album_id);
}

tl::expected<void, std::string> publish_closing_pointer(const AppState& state, const std::string& album_id,
                                                        const std::string& cid, std::int64_t version, std::int64_t ts) {
  auto client = state.nostr.client->get();
  if (!client) return Failure(kNostrNotReady);
  std::lock_guard held(publication_lock(album_id));
  if (auto account = open_account(state)) {
    auto live = core::get_album_live_state(*account->store, album_id);
    if (live && *live) wait_past_second((*live)->live_ts);
  }
  auto published = block_on(
      p2p::boxed(nostr::publish_album_pointer(client, album_id, nostr::AlbumPointer{cid, version, ts, true})),
      kPointerWaitLimit);
  if (!published) return Failure("los relays no respondieron a tiempo");
  if (!*published) return Failure(published->error().message);
  return {};
}

}  // namespace corvetail::app
