/*
 * Walks the account's own media that has no key, seals each file anew and moves its vault row to
 * the content id of the sealed object. Files this account retracted or sent in a message are left
 * alone, as their old id is still in use or no longer wanted. For the rest reseal_one does the
 * whole move and adds to two shared results: the ids to announce and the albums that held the
 * file. Once all files are done, own live albums among those are marked for a new publication. A
 * file that cannot be read or sealed is passed over, while a store error in listing or moving ends
 * the pass.
 */
#include "app/vault/publication/vault_reseal.hpp"

#include <spdlog/spdlog.h>

#include <set>

#include "app/media_send/sent_hls_segments.hpp"
#include "app/state/media/media_neighbour_services.hpp"
#include "app/state/media/media_peer_cache.hpp"
#include "app/vault/publication/seal_vault_object.hpp"
#include "app/vault/publication/vault_media_root.hpp"
#include "app/vault/thumbnails/vault_thumbnails.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/lethe_retractions.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/media_census.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "core/store/vault_files.hpp"
#include "core/store/vault_media_lists.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

std::set<std::string> own_retractions(core::SqliteStore& store, ByteView own) {
  std::set<std::string> cids;
  auto retractions = core::list_lethe_retractions(store);
  if (!retractions) return cids;
  for (const auto& r : *retractions) {
    // Only a verified retraction by this very account counts; the four-iterator comparison also
    // makes ids of different length unequal.
    if (r.verified && std::equal(r.by_peer.begin(), r.by_peer.end(), own.begin(), own.end())) cids.insert(r.cid);
  }
  return cids;
}

// Either size is enough to count as having a thumbnail.
bool has_thumbnail(const fs::path& data_folder, const std::string& cid) {
  std::error_code error;
  return fs::exists(data_folder / "thumbs" / cid, error) || fs::exists(data_folder / "thumbs_hq" / cid, error);
}

// Each folder is tried by itself, so a thumbnail that exists in one size only is still carried
// over.
void rename_thumbnails(const fs::path& data_folder, const std::string& from, const std::string& to) {
  for (const char* folder : {"thumbs", "thumbs_hq"}) {
    std::error_code ignored;
    fs::rename(data_folder / folder / from, data_folder / folder / to, ignored);
  }
}

struct Candidate {
  std::string cid;
  std::string mime;
};

// One file; false when the pass goes on with the next; the store's text ends the pass.
tl::expected<bool, std::string> reseal_one(const AppState& state, const OpenAccount& account, const fs::path& media_root,
                                           const Candidate& file, ResealOutcome& out, std::vector<std::string>& albums) {
  core::SqliteStore& store = *account.store;
  const auto& data_folder = account.identity->account_folder;
  const auto id = utf8_prefix(file.cid, 16);
  auto relative = core::get_media_path(store, file.cid);
  // The recorded path is passed on as a hint when there is one; the lookup also gets the data
  // folder, the media root and the id to search by.
  auto bytes = core::find_media_file(
      core::MediaLookup{data_folder, media_root, file.cid, relative ? *relative : std::nullopt});
  if (!bytes) {
    spdlog::warn("[VAULT-SEAL] {} sin bytes legibles — se reintenta en la próxima pasada", id);
    return false;
  }
  const bool had_thumbnail = has_thumbnail(data_folder, file.cid);
  auto sealed = seal_vault_object(store, data_folder, bytes->data, file.mime);
  if (!sealed) {
    spdlog::warn("[VAULT-SEAL] {} no se pudo sellar: {}", id, sealed.error());
    return false;
  }
  // With the id unchanged there is nothing to move, and going on could delete the object just
  // written, since the clean-up below removes the old id from "_shared".
  if (sealed->cid == file.cid) return false;
  SentHlsPieces hls;
  // The pieces are cut from the plaintext while it is at hand and recorded under the new id before
  // the row moves to it. If segmentation fails, the file is moved all the same, without HLS.
  if (file.mime.starts_with("video/") && state.media_peer_cache) {
    hls = seal_hls_pieces(store, bytes->data, *state.media_peer_cache);
    if (!hls.manifest.empty()) {
      (void)core::upsert_media_hls(store, sealed->cid, hls.manifest, hls.init_cid, hls.segment_cids,
                                   core::store_now_seconds());
    }
  }
  // Three outcomes: a store error ends the whole pass, an empty result means messages still refer
  // to the old id and the file stays as it was, and a value lists the albums whose entries moved.
  auto moved = core::rekey_shared_file(store, file.cid, sealed->cid, static_cast<std::int64_t>(sealed->sealed_size));
  if (!moved) return tl::unexpected(moved.error().message);
  if (!*moved) {
    spdlog::warn("[VAULT-SEAL] {} referenciado por mensajes — se queda como está", id);
    return false;
  }
  // Only a stored move carries the thumbnails over: a refused one leaves them with the file.
  if (had_thumbnail) {
    rename_thumbnails(data_folder, file.cid, sealed->cid);
  } else {
    (void)make_vault_thumbnails(data_folder, bytes->data, sealed->cid, file.mime);
  }
  if (!hls.manifest.empty()) {
    // Nothing is added to the announce list before the move is stored, so a refused file leaves no
    // ids in it.
    out.provide.push_back(hls.init_cid);
    out.provide.insert(out.provide.end(), hls.segment_cids.begin(), hls.segment_cids.end());
  }
  out.provide.push_back(sealed->cid);
  (void)state.media_neighbours->back_up_new_piece(state, NewPiece{sealed->cid, file.mime, sealed->sealed_size});
  // The old copy goes only now, when the row already points to the sealed object; until then it is
  // the file the vault refers to. A failed removal leaves a spare file and does not undo the move.
  std::error_code ignored;
  fs::remove(media_root / "_shared" / file.cid, ignored);
  fs::remove(media_root / "_shared" / (file.cid + ".mime"), ignored);
  // Several files may share an album: two moved files of album A leave A in the list once, so it
  // is marked once.
  for (auto& album : **moved) {
    if (std::find(albums.begin(), albums.end(), album) == albums.end()) albums.push_back(std::move(album));
  }
  return true;
}

}  // namespace

tl::expected<ResealOutcome, std::string> reseal_vault_files(const AppState& state, const OpenAccount& account) {
  core::SqliteStore& store = *account.store;
  const fs::path media_root = vault_media_root(store, account.identity->account_folder);
  auto candidates = core::list_own_unkeyed_media(store);
  if (!candidates) return tl::unexpected(candidates.error().message);
  ResealOutcome out;
  // An account with nothing to seal stops here, before the retractions are read.
  if (candidates->empty()) return out;
  const Bytes own = account.identity->peer_id.to_bytes();
  const auto retracted = own_retractions(store, own);
  std::vector<std::string> albums;
  for (const auto& item : *candidates) {
    if (retracted.contains(item.cid)) continue;
    // A file this account sent in a message is skipped before any sealing work. Should this lookup
    // fail, the move itself still refuses a file that messages refer to.
    if (auto sent = core::find_messages_by_sender_media(store, own, item.cid); sent && !sent->empty()) continue;
    auto done = reseal_one(state, account, media_root, Candidate{item.cid, item.mime_type}, out, albums);
    if (!done) return tl::unexpected(done.error());
    // Counts moved files only; one that was skipped or refused returns false without ending the
    // loop.
    if (*done) ++out.sealed;
  }
  if (out.sealed > 0) spdlog::info("[VAULT-SEAL] {} fichero(s) del baúl sellado(s) y respaldado(s)", out.sealed);
  // The manifests of these albums still name the old ids. The mark is set after the loop, so an
  // album with many moved files is marked when all of them have their new ids, and an album that
  // is not live or not of kind "own" gets none.
  for (const auto& album : albums) {
    auto live = core::get_album_live_state(store, album);
    if (live && *live && (*live)->live_kind == "own") (void)core::set_config(store, "vault-republish-pending:" + album, "1");
  }
  return out;
}

}  // namespace corvetail::app
