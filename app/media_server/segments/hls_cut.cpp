/*
 * Cuts an init or a segment out of a video's whole file and hands it over only if its CID is the
 * one asked for. cut_hls_piece looks the video up in CutCache; on a miss it builds the layout from
 * manifest, key and file, stores it, and then serve_cut reads just the ranges the piece needs. The
 * cache keeps layouts, not piece bytes, and remembers failed builds for a while. Its mutex_ guards
 * every table but is not held during file work; a separate lock per video keeps two threads from
 * building the same layout at once.
 */
#include "app/media_server/segments/hls_cut.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/media_server/segments/manifest_lines.hpp"
#include "app/media_server/segments/object_ranges.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/hls_plan.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

std::string CutPiece::label() const { return is_init ? std::string("init") : fmt::format("seg #{}", segment_index); }

CutCache::CutCache(std::shared_ptr<p2p::TimerSource> clock) : clock_(std::move(clock)) {}

CutCache::Lookup CutCache::lookup_cut(std::string_view video_cid, std::string_view piece_cid, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  return lookup_locked(video_cid, piece_cid, now);
}

// The caller holds mutex_. A live failure note wins over everything; an expired one is dropped, so
// the video gets a new try. Miss means that the video has no entry and may be built, whereas a
// piece absent from a known manifest is a failure, since building again would not help.
CutCache::Lookup CutCache::lookup_locked(std::string_view video_cid, std::string_view piece_cid, p2p::Instant now) {
  if (const auto note = notes_.find(video_cid); note != notes_.end()) {
    if (note->second.expiry > now) return CutFailure{note->second.text + " (anotado)"};
    notes_.erase(note);
  }
  ++use_counter_;
  const auto entry = entries_.find(video_cid);
  if (entry == entries_.end()) return Miss{};
  Entry& found = entry->second;
  // A hit or a wrong piece both count as use of the video and put off its eviction.
  found.last_use = use_counter_;
  // The init carries index 0 as the first segment does; only the flag tells them apart.
  if (piece_cid == found.init_cid) return Hit{true, 0, found.layout, found.key_hex};
  const auto segment = std::find(found.segment_cids.begin(), found.segment_cids.end(), piece_cid);
  if (segment == found.segment_cids.end()) return CutFailure{"la pieza no está en el manifiesto del vídeo"};
  return Hit{false, static_cast<std::size_t>(segment - found.segment_cids.begin()), found.layout, found.key_hex};
}

void CutCache::forget_cut_entry(std::string_view video_cid) {
  std::lock_guard lock(mutex_);
  forget_locked(std::string(video_cid));
}

// The caller holds mutex_. video_cid may refer to the key of the very entry being dropped, as it
// does when store_entry evicts, so it must not be read after the erase.
void CutCache::forget_locked(const std::string& video_cid) {
  const auto entry = entries_.find(video_cid);
  if (entry == entries_.end()) return;
  // The min keeps the unsigned total from wrapping below zero.
  total_ -= std::min(total_, entry->second.size);
  const auto unindex = [&](const std::string& piece) {
    const auto indexed = piece_index_.find(piece);
    // Two videos can list the same piece, and the one stored last owns its index line; the other
    // must not remove it.
    if (indexed != piece_index_.end() && indexed->second == video_cid) piece_index_.erase(indexed);
  };
  unindex(entry->second.init_cid);
  for (const std::string& segment : entry->second.segment_cids) unindex(segment);
  entries_.erase(entry);
}

void CutCache::note_cut_failure(std::string_view video_cid, std::string message, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  forget_locked(std::string(video_cid));
  // Expired notes go first. If the table is still full, all go, which costs those videos no more
  // than another build attempt.
  if (notes_.size() >= kCutFailureNotes) {
    std::erase_if(notes_, [&](const auto& note) { return note.second.expiry <= now; });
    if (notes_.size() >= kCutFailureNotes) notes_.clear();
  }
  notes_[std::string(video_cid)] = Note{now + kCutFailureLifetime, std::move(message)};
}

void CutCache::store_entry(const std::string& video_cid, Entry entry) {
  std::lock_guard lock(mutex_);
  // Replacing an entry without this would count its size twice and leave index lines for pieces it
  // no longer has.
  forget_locked(video_cid);
  entry.last_use = ++use_counter_;
  piece_index_[entry.init_cid] = video_cid;
  for (const std::string& segment : entry.segment_cids) piece_index_[segment] = video_cid;
  total_ += entry.size;
  entries_[video_cid] = std::move(entry);
  // Evicts the least recently used until the total fits: of last_use 3, 7 and 9, the entry with 3
  // goes first. The new entry has the highest number, and the last one left stays even if it alone
  // exceeds the budget.
  while (total_ > kCutCacheBudget && entries_.size() >= 2) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.last_use < b.second.last_use;
    });
    forget_locked(oldest->first);
  }
}

std::shared_ptr<std::mutex> CutCache::build_lock_for(const std::string& video_cid) {
  std::lock_guard lock(mutex_);
  if (const auto found = build_locks_.find(video_cid); found != build_locks_.end()) return found->second;
  // A count of 1 means that only this table holds the lock, and nobody can copy it while mutex_ is
  // held. Dropping one in use would give the next caller a different mutex and allow two builds at
  // once.
  if (build_locks_.size() > 64) std::erase_if(build_locks_, [](const auto& held) { return held.second.use_count() == 1; });
  return build_locks_[video_cid] = std::make_shared<std::mutex>();
}

std::uint64_t CutCache::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t CutCache::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {

tl::unexpected<CutFailure> cut_failure(std::string message) { return tl::unexpected(CutFailure{std::move(message)}); }

struct BuiltLayout {
  std::string init_cid;
  std::vector<std::string> segment_cids;
  std::optional<std::string> key_hex;
  CompleteLayout layout;
};

// Steps that may be remembered as the video's failure: playlist, key, size, layout.
tl::expected<BuiltLayout, std::string> build_layout(core::SqliteStore& store, std::string_view video_cid,
                                                    const std::filesystem::path& path) {
  const auto manifest = core::get_hls_manifest(store, video_cid);
  if (!manifest || !*manifest || (*manifest)->empty()) return tl::unexpected(std::string("sin manifiesto HLS del vídeo"));
  auto init_cid = manifest_init_cid(**manifest);
  if (!init_cid) return tl::unexpected(std::string("el manifiesto no declara init"));
  BuiltLayout built{std::move(*init_cid), manifest_segment_cids(**manifest), std::nullopt, {}};

  const auto key_row = core::get_media_key(store, video_cid);
  // Scheme 0 leaves key_hex empty, and from there on an empty key means a plain file.
  if (key_row && *key_row && (*key_row)->scheme != 0) {
    if ((*key_row)->scheme != 1) {
      return tl::unexpected(fmt::format("cifrado sin lectura por rango (esquema {})", (*key_row)->scheme));
    }
    built.key_hex = (*key_row)->key_hex;
  }
  std::error_code error;
  const std::uint64_t stored = std::filesystem::file_size(path, error);
  if (error) return tl::unexpected("el completo no se pudo leer: " + error.message());
  // Must come before the subtraction, which would wrap on a file shorter than its tag.
  if (built.key_hex && stored < core::kMediaTagSize) return tl::unexpected(fmt::format("completo sellado sin etiqueta: {}", stored));
  const std::uint64_t plain_size = built.key_hex ? stored - core::kMediaTagSize : stored;

  auto layout = compute_layout_complete(path, built.key_hex, plain_size, built.init_cid);
  if (!layout) return tl::unexpected("layout no montable: " + layout.error().message);
  const std::size_t count = layout->layout.segment_ranges.size();
  // Segment i of the manifest is served from range i of the layout, so unequal counts would pair
  // CIDs with the wrong ranges.
  if (count != built.segment_cids.size()) {
    return tl::unexpected(fmt::format("el layout da {} segmento(s) y el manifiesto {}", count, built.segment_cids.size()));
  }
  built.layout = std::move(*layout);
  return built;
}

// Opens the file anew for each piece and builds the plain bytes first. Failures here are returned
// without a note, so the next request tries again.
tl::expected<CutPiece, CutFailure> serve_cut(const CutCache::Hit& hit, const std::filesystem::path& path,
                                             std::string_view piece_cid) {
  const auto file = ObjectFile::open(path, hit.key_hex);
  if (!file) return cut_failure("el completo no se pudo abrir: " + std::error_code(errno, std::generic_category()).message());
  CutPiece piece;
  piece.is_init = hit.is_init;
  piece.segment_index = hit.segment_index;
  piece.key_hex = hit.key_hex;
  const Mp4Layout& layout = *hit.layout;
  if (hit.is_init) {
    const auto ranges = core::hls_needed_ranges(layout);
    const auto bytes = file->read_ranges(ranges);
    if (!bytes) return cut_failure("no se pudo leer el índice del completo");
    piece.bytes_read = bytes->size();
    auto init = core::hls_init_from_prefix(layout, *bytes);
    if (!init) return cut_failure("el init no se pudo montar");
    piece.plain = std::move(*init);
  } else {
    const std::size_t i = hit.segment_index;
    // Also refuses an empty or reversed range, for which end - start would be zero or wrap.
    if (i >= layout.segment_ranges.size() || layout.segment_ranges[i].first >= layout.segment_ranges[i].second) {
      return cut_failure(fmt::format("el layout no da rango para el seg #{}", i));
    }
    const auto [start, end] = layout.segment_ranges[i];
    const auto bytes = file->read(start, end - start);
    if (!bytes) return cut_failure(fmt::format("no se pudo leer [{}, {}) del completo", start, end));
    piece.bytes_read = bytes->size();
    auto segment = core::build_hls_segment(layout, i, *bytes, start);
    if (!segment) return cut_failure(fmt::format("el seg #{} no se pudo construir de su rango", i));
    piece.plain = std::move(segment->bytes);
  }
  std::string cid;
  if (hit.key_hex) {
    // The CID of a sealed piece is that of its sealed bytes. Convergent encryption gives the same
    // output for the same plaintext, so sealing again reproduces it, and the sealed form stays in
    // the piece for the caller.
    piece.sealed = core::encrypt_convergent(piece.plain).sealed;
    cid = core::media_cid(*piece.sealed);
  } else {
    cid = core::hls_piece_hash(piece.plain);
  }
  if (cid != piece_cid) {
    // The flag set here separates a CID mismatch from the other failures, which leave it at its
    // default.
    return tl::unexpected(CutFailure{fmt::format("el corte da CID {} y se pidió {}", utf8_first_chars(cid, 16),
                                                 utf8_first_chars(piece_cid, 16)),
                                     true});
  }
  return piece;
}

}  // namespace

tl::expected<CutPiece, CutFailure> cut_hls_piece(CutCache& cache, core::SqliteStore& store, std::string_view video_cid,
                                                 const std::filesystem::path& path, std::string_view piece_cid) {
  // The first lookup takes no build lock, so a cached video never waits for a build.
  auto found = cache.lookup_cut(video_cid, piece_cid, cache.clock_->now());
  if (auto* failure = std::get_if<CutFailure>(&found)) return tl::unexpected(std::move(*failure));
  std::optional<std::uint64_t> index_size;
  if (std::holds_alternative<CutCache::Miss>(found)) {
    const std::string video(video_cid);
    const auto build_lock = cache.build_lock_for(video);
    std::lock_guard building(*build_lock);
    // Another thread may have finished while this one waited for the lock; its entry or failure
    // note is then used instead of building again.
    found = cache.lookup_cut(video_cid, piece_cid, cache.clock_->now());
    if (auto* failure = std::get_if<CutFailure>(&found)) return tl::unexpected(std::move(*failure));
    if (std::holds_alternative<CutCache::Miss>(found)) {
      auto built = build_layout(store, video_cid, path);
      if (!built) {
        // Only failures of build_layout are noted. The note takes a copy of the text before the
        // next line moves it out.
        cache.note_cut_failure(video_cid, built.error(), cache.clock_->now());
        return cut_failure(std::move(built.error()));
      }
      // Set only by the call that built the layout, and read before the layout is moved away
      // below.
      index_size = core::hls_needed_bytes(built->layout.layout);
      auto layout = std::make_shared<const Mp4Layout>(std::move(built->layout.layout));
      // An estimate for the cache budget, 300 bytes per segment and 300 for the entry: 100
      // segments count 30,300 plus the layout's own size. It needs segment_cids before they are
      // moved.
      const std::uint64_t size = 300 * built->segment_cids.size() + core::hls_layout_size(*layout) + 300;
      cache.store_entry(video, CutCache::Entry{std::move(built->init_cid), std::move(built->segment_cids), std::move(layout),
                                               std::move(built->key_hex), size, 0});
      // Storing returns no Hit, so the piece is looked up once more; other videos stored in
      // between may already have evicted this one.
      found = cache.lookup_cut(video_cid, piece_cid, cache.clock_->now());
      if (auto* failure = std::get_if<CutFailure>(&found)) return tl::unexpected(std::move(*failure));
      if (std::holds_alternative<CutCache::Miss>(found)) return cut_failure("el vídeo no quedó en la caché de cortes");
    }
  }
  // The build lock is released by now, so pieces of one video can be read and sealed in parallel.
  auto piece = serve_cut(std::get<CutCache::Hit>(found), path, piece_cid);
  if (piece) piece->index_size = index_size;
  return piece;
}

}  // namespace corvetail::app
