/*
 * Takes plaintext through one fixed order: seal it, make its thumbnails, write the vault row, cut
 * a video into pieces, then register everything for backup and collect the ids to announce. The
 * content id from sealing ties the steps together, as the row, the thumbnails, the HLS record and
 * the backup all use it. Only an empty input, a failed sealing or a failed row ends the work;
 * thumbnails and HLS are extras whose failure leaves the file published without them.
 */
#include "app/vault/publication/publish_vault_file.hpp"

#include <spdlog/spdlog.h>

#include "app/media_send/sent_hls_segments.hpp"
#include "app/state/media/media_neighbour_services.hpp"
#include "app/state/media/media_peer_cache.hpp"
#include "app/vault/publication/seal_vault_object.hpp"
#include "app/vault/thumbnails/vault_thumbnail_object.hpp"
#include "app/vault/thumbnails/vault_thumbnails.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/store_clock.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

bool is_video(const std::string& mime) { return mime.size() > 5 && mime.starts_with("video/"); }

// The row's thumbnail, not the new piece: a row that already had one keeps it.
std::string row_thumb(core::SqliteStore& store, const std::string& cid, const std::optional<ThumbPiece>& piece) {
  // Writes the piece only into a row that has no thumbnail yet, then reads the row back, so the
  // caller learns which one really counts. A store error or a row without one gives an empty
  // string.
  if (piece) {
    if (auto set = core::set_shared_file_thumb_if_empty(store, cid, piece->cid); !set) {
      spdlog::warn("[CMD] publish_vault_file: la miniatura aparte no se anotó en el baúl: {}", set.error().message);
    }
  }
  auto thumb = core::get_shared_file_thumb(store, cid);
  return thumb && *thumb ? (*thumb)->first : std::string();
}

// An empty manifest means "no HLS" to the caller, both when there is no peer cache to work with
// and when segmentation failed; the file is then served as the raw video.
SentHlsPieces vault_hls(const AppState& state, core::SqliteStore& store, ByteView plain) {
  if (!state.media_peer_cache) return {};
  auto hls = seal_hls_pieces(store, plain, *state.media_peer_cache);
  if (hls.manifest.empty()) {
    spdlog::warn("[HLS] vault segmentation failed (falls back to raw MP4)");
  } else {
    spdlog::info("[HLS] vault video segmented+sealed: {} segments (streaming parity with group sends)",
                 hls.segment_cids.size());
  }
  return hls;
}

}  // namespace

tl::expected<PublishedVaultFile, std::string> publish_vault_file(const AppState& state, const OpenAccount& account,
                                                                 ByteView plain, const std::string& filename,
                                                                 const std::string& mime_type) {
  if (plain.empty()) return tl::unexpected(std::string("Archivo vacío"));
  core::SqliteStore& store = *account.store;
  const auto& data_folder = account.identity->account_folder;
  // Everything below is keyed by this content id, so sealing has to come first.
  auto sealed = seal_vault_object(store, data_folder, plain, mime_type);
  if (!sealed) return tl::unexpected(sealed.error());
  const std::string& cid = sealed->cid;

  auto small = make_vault_thumbnails(data_folder, plain, cid, mime_type);
  // The thumbnail piece is made from the small local thumbnail, so a file that yields none has no
  // piece either.
  const auto piece = small ? make_upload_thumb_piece(store, data_folder, *small) : std::nullopt;
  const auto size = static_cast<std::int64_t>(sealed->sealed_size);
  // The row has to exist before row_thumb runs, since the thumbnail is written into it. The size
  // stored is that of the sealed object, not of the plaintext.
  if (auto row = core::add_shared_file(store, cid, filename, mime_type, size, "", true); !row) {
    return tl::unexpected(row.error().message);
  }
  core::claim_foreign_key(store, "vault/file/" + cid);
  const std::string thumb_cid = row_thumb(store, cid, piece);
  // One reading of the clock serves the HLS record and both times of the returned info, so they
  // agree.
  const std::int64_t now = core::store_now_seconds();

  PublishedVaultFile out;
  SentHlsPieces hls;
  if (is_video(mime_type)) hls = vault_hls(state, store, plain);
  if (!hls.manifest.empty()) {
    (void)core::upsert_media_hls(store, cid, hls.manifest, hls.init_cid, hls.segment_cids, now);
    // The pieces go ahead of the file's own id, and the caller announces in this order, so the
    // video's parts are offered before the file that refers to them.
    out.provide.push_back(hls.init_cid);
    out.provide.insert(out.provide.end(), hls.segment_cids.begin(), hls.segment_cids.end());
  }
  out.provide.push_back(cid);
  (void)state.media_neighbours->back_up_new_piece(state, NewPiece{cid, mime_type, sealed->sealed_size});
  state.network_uploads->track_upload_now(cid, mime_type, sealed->sealed_size);
  // True only when the row took the new piece. If the row already held thumbnail A and this upload
  // made B, row_thumb returns A, and B is neither announced nor backed up.
  if (piece && thumb_cid == piece->cid) {
    out.provide.push_back(piece->cid);
    (void)state.media_neighbours->back_up_new_piece(state, NewPiece{piece->cid, "image/jpeg", piece->sealed.size()});
  }
  spdlog::info("[CMD] publish_vault_file: {} ({} bytes plaintext, {} bytes pieza){}{}", utf8_prefix(cid, 16),
               plain.size(), sealed->sealed_size,
               hls.manifest.empty() ? std::string() : " + " + std::to_string(hls.segment_cids.size()) + " segmentos HLS",
               thumb_cid.empty() ? std::string() : " + miniatura " + std::string(utf8_prefix(thumb_cid, 16)));

  SharedFileInfo& info = out.info;
  info.cid = cid;
  info.filename = filename;
  info.mime_type = mime_type;
  info.size = sealed->sealed_size;
  info.added_at = now;
  info.media_ts = now;
  info.is_own = true;
  info.facts.thumb_cid = thumb_cid;
  // The HLS fields are moved out last, because the store record, the announce list and the log
  // line above still read them.
  info.facts.hls_manifest = std::move(hls.manifest);
  info.facts.hls_init_cid = std::move(hls.init_cid);
  info.facts.hls_segment_cids = std::move(hls.segment_cids);
  return out;
}

}  // namespace corvetail::app
