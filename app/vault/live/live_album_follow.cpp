#include "app/vault/live/live_album_follow.hpp"

#include <spdlog/spdlog.h>

#include "app/nostr/album_pointer.hpp"
#include "app/runtime/block_on.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/publication/vault_media_root.hpp"
#include "core/media/live_manifest_seal.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/followed_albums.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// The query itself ends after 4 s; this only guards against a future that never wakes.
constexpr auto kFetchWaitLimit = std::chrono::seconds(30);

std::optional<nostr::AlbumPointer> fetch_pointer(const AppState& state, const std::string& pubkey, const std::string& d) {
  auto client = state.nostr.client->get();
  if (!client) {
    spdlog::info("[LIVE-ALBUM] fetch: cliente Nostr no listo — degradación a embebida");
    return std::nullopt;
  }
  auto fetched = block_on(p2p::boxed(nostr::fetch_album_pointer(client, pubkey, d)), kFetchWaitLimit);
  if (!fetched || !*fetched) {
    spdlog::info("[LIVE-ALBUM] fetch d={}: sin puntero a tiempo — degradación", utf8_prefix(d, 8));
    return std::nullopt;
  }
  return **fetched;
}

LiveManifestView view_of(const core::ParsedManifest& manifest) {
  LiveManifestView view{manifest.name, manifest.v, manifest.ts, {}, manifest.tree};
  for (const auto& file : manifest.files) {
    view.files.push_back({file.cid, file.filename, file.mime, file.size, file.thumb, file.key});
  }
  return view;
}

std::optional<core::ParsedManifest> open_local_manifest(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                                        const std::string& cid, const std::optional<std::string>& key) {
  auto relative = core::get_media_path(store, cid);
  const core::MediaLookup lookup{data_folder, vault_media_root(store, data_folder), cid,
                                 relative ? *relative : std::nullopt};
  auto read = core::find_media_file(lookup);
  if (!read) return std::nullopt;
  auto opened = core::open_live_manifest_now(as_text(read->data), key);
  if (!opened) return std::nullopt;
  return core::parse_album_json(*opened);
}

}  // namespace

std::optional<ResolvedLiveAlbum> resolve_live_album(const AppState& state, const std::string& pubkey,
                                                    const std::string& d, const FetchMissingManifest& fetch_missing) {
  auto pointer = fetch_pointer(state, pubkey, d);
  if (!pointer) return std::nullopt;
  ResolvedLiveAlbum resolved{{{pointer->cid, pointer->v, pointer->ts, pointer->closed}, std::nullopt}, std::nullopt};
  auto account = open_account(state);
  if (!account || pointer->cid.empty()) return resolved;
  core::SqliteStore& store = *account->store;
  const auto& data_folder = account->identity->account_folder;
  auto key = core::get_config(store, core::live_manifest_key_setting(pubkey, d));
  const auto key_text = key && *key ? *key : std::nullopt;
  auto relative = core::get_media_path(store, pointer->cid);
  const core::MediaLookup lookup{data_folder, vault_media_root(store, data_folder), pointer->cid,
                                 relative ? *relative : std::nullopt};
  if (!core::locate_media_file(lookup)) {
    spdlog::info("[LIVE-ALBUM] manifest {} no local — descarga encolada", utf8_prefix(pointer->cid, 16));
    if (fetch_missing) fetch_missing(pointer->cid);
    return resolved;
  }
  resolved.manifest = open_local_manifest(store, data_folder, pointer->cid, key_text);
  if (!resolved.manifest) return resolved;
  for (const auto& file : resolved.manifest->files) {
    if (!file.cid.empty() && !file.key.empty()) (void)core::upsert_media_key(store, file.cid, file.key, "", 1);
  }
  resolved.answer.manifest = view_of(*resolved.manifest);
  return resolved;
}

tl::expected<LiveAlbumSync, std::string> sync_live_album_now(const AppState& state, const std::string& album_id,
                                                             const FetchMissingManifest& fetch_missing) {
  auto account = open_account(state);
  if (!account) return tl::unexpected(account.error());
  core::SqliteStore& store = *account->store;
  auto live = core::get_album_live_state(store, album_id);
  if (!live) return tl::unexpected(live.error().message);
  if (!*live || (*live)->live_kind != "foreign") return LiveAlbumSync{};
  auto resolved = resolve_live_album(state, (*live)->live_pubkey, (*live)->live_d, fetch_missing);
  if (!resolved) return LiveAlbumSync{};
  const auto& pointer = resolved->answer.pointer;
  auto outcome = core::sync_followed_album(store, account->identity->account_folder, album_id, **live,
                                           {pointer.closed, pointer.ver, pointer.cid, pointer.ts}, resolved->manifest);
  if (!outcome) return tl::unexpected(outcome.error().message);
  LiveAlbumSync sync{pointer, false};
  if (std::holds_alternative<core::followed::Closed>(*outcome)) {
    spdlog::info("[LIVE-ALBUM] {} cerrado por su autor — copia seguida retirada (archivos a Recientes)",
                 utf8_prefix(album_id, 8));
    sync.retired = true;
  } else if (const auto* updated = std::get_if<core::followed::Updated>(&*outcome)) {
    spdlog::info("[LIVE-ALBUM] sincronizado {} a v{} (+{} -{}{})", utf8_prefix(album_id, 8), pointer.ver,
                 updated->update.added, updated->update.removed, updated->update.renamed ? ", renombrado" : "");
  }
  return sync;
}

}  // namespace corvetail::app
