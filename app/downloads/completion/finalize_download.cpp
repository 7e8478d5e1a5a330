/*
 * Takes a fully fetched file through its last checks and into the media folder. finalize_download
 * seals the writer, then asks refusal for a reason to stop; only when there is none does
 * put_in_place move and index the file. The hash is checked before the filter, and both before the
 * move, so that unverified bytes never reach the media folder. The doubts object is shared with
 * the hash repair, which keeps its progress there between attempts.
 */
#include "app/downloads/completion/finalize_download.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/completion/completion_target.hpp"
#include "app/downloads/completion/hash_repair.hpp"
#include "app/downloads/completion/part_digest.hpp"
#include "app/downloads/part_writer/part_writer_meta.hpp"
#include "app/program/log_text.hpp"
#include "core/crypto/media_object.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;
constexpr const char* kFilterContext = "p2p_v2_chunked";

// Unverified is kept apart from Differs because a failed read proves nothing about the bytes: it
// must neither start a repair nor delete the files.
enum class HashOutcome { Matches, Differs, Unverified };

// The comparison is of text, so the content id must be written in the same hex form and letter
// case as the digest.
HashOutcome hash_matches(const DownloadJob& job, FinishedPart& finished, std::string_view short_cid) {
  const auto digest = part_digest(job.part_path, finished, short_cid);
  if (!digest) return HashOutcome::Unverified;
  if (digest->hex == job.cid) return HashOutcome::Matches;
  spdlog::error("[MEDIA-SWARM] CID mismatch for {}: got {}", short_cid, digest->hex.substr(0, 16));
  return HashOutcome::Differs;
}

/// True when the filter keeps the object out. An object whose bytes cannot be read, that is too
/// large to hold, or whose key does not open it passes: the address test already ran.
bool content_blocked(const DownloadJob& job, core::SqliteStore& store, const swarm_task::MediaContentFilter& filter,
                     std::string_view short_cid) {
  auto key = core::get_media_key(store, job.cid);
  // A failed key lookup, no stored key and scheme 0 all lead to the bytes being tested as they
  // stand.
  const bool keyed = key && *key && (*key)->scheme != 0;
  auto bytes = core::read_small_file(job.part_path, kContentTestMax);
  if (!bytes) return false;
  if (!keyed) {
    if (!filter.is_blocked_media(*bytes, kFilterContext)) return false;
    spdlog::warn("[CONTENT-FILTER] Blocked completed v2 download {}", short_cid);
    return true;
  }
  // Opened in memory only. The ".part" stays encrypted, since its content id is the hash of the
  // encrypted bytes.
  auto plain = core::decrypt_convergent(*bytes, (*key)->key_hex);
  if (!plain) {
    spdlog::warn("[ENC] {} no se pudo abrir para el filtro ({}): se conserva el objeto", short_cid,
                 core::to_string(plain.error()));
    return false;
  }
  if (!filter.is_blocked_media(*plain, kFilterContext)) return false;
  spdlog::warn("[CONTENT-FILTER] Blocked (plaintext) completed v2 download {}", short_cid);
  return true;
}

/// None when the object is verified and allowed in.
std::optional<Finalized> refusal(const DownloadJob& job, FinishedPart& finished, core::SqliteStore& store,
                                 const swarm_task::MediaContentFilter& filter, ObjectDoubts& doubts,
                                 std::string_view short_cid) {
  // The hash comes first because until it matches, the content id does not tell what the file
  // holds.
  switch (hash_matches(job, finished, short_cid)) {
    case HashOutcome::Unverified: return Finalized::Failed;
    case HashOutcome::Differs:
      // start_hash_repair has already cleared the suspect chunks from the side record or deleted
      // the files, so nothing is cleaned up here. finished.origins tells it which peer sent which
      // chunk.
      return start_hash_repair(job, finished.origins, doubts) ? Finalized::GoesOn : Finalized::Failed;
    case HashOutcome::Matches: break;
  }
  // The address test needs neither the file nor its key, so it runs before the content is read.
  if (filter.is_cid_blocked(job.cid)) {
    spdlog::warn("[CONTENT-FILTER] Blocked (address) completed v2 download {}", short_cid);
    delete_partial_files(job);
    return Finalized::Failed;
  }
  if (content_blocked(job, store, filter, short_cid)) {
    delete_partial_files(job);
    return Finalized::Failed;
  }
  return std::nullopt;
}

bool put_in_place(const DownloadJob& job, core::SqliteStore& store, const fs::path& account_folder,
                  std::string_view short_cid) {
  // The proposed target may change during the move; the index entry and the log use the one in
  // `moved`, which is where the file really went.
  auto moved = move_into_place(job.part_path, completion_target(store, account_folder, job.cid), job.cid);
  if (!moved) {
    spdlog::error("[MEDIA-SWARM] Move failed for {}: rename={}, copy={}", short_cid, moved.error().rename_error,
                  moved.error().copy_error);
    return false;
  }
  (void)core::put_media_path(store, job.cid, moved->relative_path());
  (void)save_part_writer_meta(moved->folder / (job.cid + ".mime"), job.mime_type);
  // A side record that cannot be deleted does not change the outcome: the object is already in
  // place.
  std::error_code ignored;
  fs::remove(job.meta_path, ignored);
  spdlog::info("[MEDIA-SWARM] Download complete: {} -> {} ({} bytes, {} peers)", short_cid, moved->path().string(),
               job.total_size, job.sources.size());
  return true;
}

}  // namespace

Finalized finalize_download(DownloadJob job, core::SqliteStore& store, const fs::path& account_folder,
                            const swarm_task::MediaContentFilter& filter, ObjectDoubts& doubts) {
  // The writer's own handle on the ".part" stays open until the end; the move does not need it.
  auto finished = part_writer_finish(job.writer);
  const auto short_cid = std::string(swarm_task::truncate_utf8(job.cid, 16));
  auto outcome = refusal(job, finished, store, filter, doubts, short_cid);
  if (!outcome) {
    outcome = put_in_place(job, store, account_folder, short_cid) ? Finalized::InPlace : Finalized::Failed;
    // Concluded only for an object in place: after GoesOn the next attempt still needs the repair
    // state and the doubts about size and peers.
    if (*outcome == Finalized::InPlace) doubts.conclude(job.cid, job.total_size);
  }
  // Refused, failed and placed downloads all come through here, which is why the helpers return an
  // outcome and leave the writer open.
  part_writer_close(job.writer);
  return *outcome;
}

}  // namespace corvetail::app::downloads
