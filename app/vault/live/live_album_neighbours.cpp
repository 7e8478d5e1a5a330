#include "app/vault/live/live_album_neighbours.hpp"

#include <spdlog/spdlog.h>

#include "app/records/json_writer.hpp"
#include "app/runtime/runtime.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/live/live_album_publication.hpp"
#include "core/store/live_album_state.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

std::string updated_payload(const std::string& album_id, const LiveAlbumVersion& version) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.member("album_id", album_id);
  writer.member("cid", version.cid);
  writer.member("ts", version.ts);
  writer.member("ver", version.ver);
  writer.end_object();
  return out;
}

Result<void> as_result(const tl::expected<void, std::string>& outcome) {
  if (!outcome) return fail(outcome.error());
  return {};
}

}  // namespace

void republish_own_live_album_now(const AppState& state, const std::string& album_id, const LiveAlbumEmit& emit) {
  auto account = open_account(state);
  if (!account) return;
  auto live = core::get_album_live_state(*account->store, album_id);
  if (!live || !*live || (*live)->live_kind != "own") return;
  auto version = publish_live_version(state, album_id);
  if (!version) {
    spdlog::warn("[LIVE-ALBUM] re-publicación de {} falló: {} (la próxima edición reintenta)", utf8_prefix(album_id, 8),
                 version.error());
    return;
  }
  spdlog::info("[LIVE-ALBUM] re-publicado {} tras edición: v{}", utf8_prefix(album_id, 8), version->ver);
  if (emit) emit("live-album-updated", updated_payload(album_id, *version));
}

LiveAlbumNeighbours::LiveAlbumNeighbours(std::weak_ptr<const AppState> state, LiveAlbumEmit emit)
    : state_(std::move(state)), emit_(std::move(emit)) {}

void LiveAlbumNeighbours::republish_own_live_album(std::string album_id) {
  auto state = state_.lock();
  if (!state) return;
  spawn_blocking([state = std::move(state), album_id = std::move(album_id), emit = emit_] {
    republish_own_live_album_now(*state, album_id, emit);
  });
}

Result<void> LiveAlbumNeighbours::republish_live_album(std::string album_id) {
  auto state = state_.lock();
  if (!state) return fail(kLivePublishingUnavailable);
  auto version = publish_live_version(*state, album_id);
  if (!version) return fail(version.error());
  return {};
}

Result<void> LiveAlbumNeighbours::publish_album_tombstone(std::string album_id, std::string cid, std::int64_t version,
                                                          std::int64_t ts) {
  auto state = state_.lock();
  if (!state) return fail(kLivePublishingUnavailable);
  return as_result(publish_closing_pointer(*state, album_id, cid, version, ts));
}

}  // namespace corvetail::app
