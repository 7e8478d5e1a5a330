/*
 * Builds an init or media piece of a video that is still downloading.
 * serve_piece_from_partial_video turns the piece into plaintext ranges through the manifest and
 * the layout, and plan_range splits those into extents held on disk or in the range buffer. If a
 * range cannot be covered, the router is told and the request ends; otherwise build_piece gathers
 * the extents in order, builds the piece and compares its CID with the requested one. Only a match
 * reaches the peer cache and the caller. PartialPieceTables keeps the state shared between
 * requests, which limits repeated hints and log lines.
 */
#include "app/media_server/segments/partial_video_segments.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/media_server/segments/manifest_lines.hpp"
#include "app/media_server/segments/object_ranges.hpp"
#include "app/media_server/segments/partial_layout_cache.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/hls_plan.hpp"
#include "core/store/media_hls.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

namespace {

constexpr std::uint64_t kHintChunk = 2 * 1024 * 1024;
constexpr auto kHintInterval = std::chrono::seconds(5);
constexpr auto kHintForget = std::chrono::seconds(60);

// Joins an extent to the previous one when they touch, so that neighbouring chunks become one file
// read: [150, 200) followed by [200, 300) is kept as [150, 300).
void add_disk_extent(std::vector<Extent>& extents, std::uint64_t start, std::uint64_t end) {
  if (!extents.empty()) {
    if (auto* last = std::get_if<DiskExtent>(&extents.back()); last != nullptr && last->end == start) {
      last->end = end;
      return;
    }
  }
  extents.push_back(DiskExtent{start, end});
}

// The buffered pieces that cover [start, end) without a gap, or nothing.
std::optional<std::vector<RangeBufferPiece>> buffered_cover(const PartialDownloadView& buffer, std::string_view cid,
                                                             std::uint64_t start, std::uint64_t end) {
  auto pieces = buffer.range_buffer_pieces(cid, start, end);
  std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  std::vector<RangeBufferPiece> used;
  // Everything before position is covered. For [100, 200) with pieces [90, 150) and [140, 210), it
  // moves from 100 to 150 to 210 and both are used. Had the second piece begun at 160, the gap at
  // 150 would end the search with nothing. Pieces that add no new bytes are skipped.
  std::uint64_t position = start;
  for (RangeBufferPiece& piece : pieces) {
    if (position >= end) break;
    if (piece.offset > position) return std::nullopt;
    if (piece.end() <= position) continue;
    position = piece.end();
    used.push_back(std::move(piece));
  }
  if (position < end) return std::nullopt;
  return used;
}

// Counts the bytes taken from the buffer, not the full size of the pieces, which may overlap or
// stick out. Zero means that the plan is disk only, since planned buffer extents are never empty.
std::uint64_t buffered_share(const std::vector<Extent>& extents) {
  std::uint64_t share = 0;
  for (const Extent& extent : extents) {
    if (const auto* buffered = std::get_if<BufferExtent>(&extent)) share += buffered->end - buffered->start;
  }
  return share;
}

// The bytes of a buffer extent, decrypted at their offset when the video is sealed.
std::optional<Bytes> buffered_bytes(const BufferExtent& extent, const std::optional<std::string>& key) {
  Bytes out;
  out.reserve(extent.end - extent.start);
  std::uint64_t position = extent.start;
  for (const RangeBufferPiece& piece : extent.pieces) {
    if (position >= extent.end) break;
    // Trims the overlaps that buffered_cover let through. For extent [100, 200) and pieces [90,
    // 150) and [140, 210), the first gives its bytes 10 to 60 and the second also 10 to 60, 100
    // bytes in all. The subtraction relies on the piece starting at or before position, which
    // buffered_cover ensures.
    const std::uint64_t from = position - piece.offset, to = std::min(piece.end(), extent.end) - piece.offset;
    out.insert(out.end(), piece.bytes->begin() + static_cast<std::ptrdiff_t>(from),
               piece.bytes->begin() + static_cast<std::ptrdiff_t>(to));
    position = piece.offset + to;
  }
  // The pieces are joined first, so one call decrypts the whole run from the extent's own offset.
  // Disk extents need no such step here: ObjectFile::read decrypts them.
  if (key && !core::decrypt_media_range(out, *key, extent.start)) return std::nullopt;
  return out;
}

std::optional<Bytes> gather(const ObjectFile& file, const std::vector<PlainRange>& wanted,
                            const std::vector<Extent>& extents, bool buffered, const std::optional<std::string>& key) {
  // With disk extents alone, the wanted ranges are read directly. The mixed path yields the same
  // byte sequence, because extents were appended in the order of the wanted ranges.
  if (!buffered) return file.read_ranges(wanted);
  Bytes out;
  for (const Extent& extent : extents) {
    std::optional<Bytes> part;
    if (const auto* disk = std::get_if<DiskExtent>(&extent)) {
      part = file.read(disk->start, disk->end - disk->start);
    } else {
      part = buffered_bytes(std::get<BufferExtent>(extent), key);
    }
    if (!part) return std::nullopt;
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

struct BuiltPiece {
  Bytes for_cache;
  Bytes plain;
};
struct CidMismatch {
  std::string computed;
};
struct BuildFailed {};
using BuildOutcome = std::variant<BuiltPiece, CidMismatch, BuildFailed>;

BuildOutcome build_piece(const std::filesystem::path& part_path, const std::optional<std::string>& key,
                         const std::vector<PlainRange>& wanted, const std::vector<Extent>& extents, bool buffered,
                         const Mp4Layout& layout, std::size_t segment, bool is_init, std::string_view expected_cid) {
  const auto file = ObjectFile::open(part_path, key);
  if (!file) return BuildFailed{};
  const auto bytes = gather(*file, wanted, extents, buffered, key);
  if (!bytes) return BuildFailed{};
  std::optional<Bytes> plain;
  if (is_init) {
    // The init is built from its needed ranges joined in order; a segment has a single wanted
    // range, and its start tells the builder where the bytes lie in the video.
    plain = core::hls_init_from_prefix(layout, *bytes);
  } else if (auto built = core::build_hls_segment(layout, segment, *bytes, wanted.front().first)) {
    plain = std::move(built->bytes);
  }
  if (!plain) return BuildFailed{};
  // Braced initialisers run left to right, so for_cache is made from the plaintext before plain
  // takes it over. Swapping the two fields of BuiltPiece would encrypt or copy a moved-from
  // buffer.
  BuiltPiece piece{key ? core::encrypt_convergent(*plain).sealed : *plain, std::move(*plain)};
  // The CID is taken over the form that gets cached: sealed bytes for a sealed video, plain bytes
  // otherwise. Convergent encryption gives equal output for equal plaintext, which is what makes
  // the sealed CID reproducible.
  const std::string cid = key ? core::media_cid(piece.for_cache) : core::hls_piece_hash(piece.for_cache);
  if (cid != expected_cid) return CidMismatch{cid};
  return piece;
}

// Collects the pieces behind a mismatched build, so that the buffer can be told which ones to
// drop.
std::vector<RangeBufferPiece> buffered_pieces(const std::vector<Extent>& extents) {
  std::vector<RangeBufferPiece> out;
  for (const Extent& extent : extents) {
    if (const auto* buffered = std::get_if<BufferExtent>(&extent)) {
      out.insert(out.end(), buffered->pieces.begin(), buffered->pieces.end());
    }
  }
  return out;
}

// The ranges the piece needs, when the layout knows them.
std::optional<std::vector<PlainRange>> wanted_ranges(const Mp4Layout& layout, bool is_init,
                                                     std::optional<std::size_t> segment) {
  if (is_init) return core::hls_needed_ranges(layout);
  // Rejects a piece not found in the manifest and an index beyond the layout's segments, so the
  // indexing below stays in bounds.
  if (!segment || *segment >= layout.segment_ranges.size()) return std::nullopt;
  return std::vector<PlainRange>{layout.segment_ranges[*segment]};
}

}  // namespace

bool plan_range(const ByteAvailability& available, const PartialDownloadView& buffer, std::string_view cid,
                PlainRange range, std::vector<Extent>& extents) {
  const auto [a, b] = range;
  if (a >= b || available.covers(a, b)) {
    add_disk_extent(extents, a, b);
    return true;
  }
  // Bytes beyond the available size can come from neither source.
  if (available.total_size < b) return false;
  const std::uint64_t chunk = std::max<std::uint64_t>(available.chunk_size, 1);
  for (std::uint64_t start = a; start < b;) {
    // Steps to the next chunk boundary, because presence is known per chunk. With chunks of 100,
    // [150, 320) is tried as [150, 200), [200, 300) and [300, 320), and disk is preferred over the
    // buffer for each step.
    const std::uint64_t end = std::min(b, (start / chunk + 1) * chunk);
    if (available.covers(start, end)) {
      add_disk_extent(extents, start, end);
    } else {
      auto pieces = buffered_cover(buffer, cid, start, end);
      if (!pieces) return false;
      extents.push_back(BufferExtent{std::move(*pieces), start, end});
    }
    start = end;
  }
  return true;
}

bool PartialPieceTables::take_hint_slot(std::string_view cid, std::uint64_t chunk, p2p::Instant now) {
  std::lock_guard lock(hints_mutex_);
  // Entries are dropped well after their 5 s have passed, so the cleanup never frees a slot that
  // is still throttled.
  std::erase_if(hints_, [&](const auto& hint) { return now - hint.second > kHintForget; });
  auto key = std::pair{std::string(cid), chunk};
  // The age is cut to whole seconds: 4.9 s counts as 4 and is refused, 5.0 s passes. A refusal
  // leaves the stored time alone, so constant polling still gets a hint through every 5 s or so.
  if (const auto last = hints_.find(key);
      last != hints_.end() && std::chrono::duration_cast<std::chrono::seconds>(now - last->second) < kHintInterval) {
    return false;
  }
  hints_[std::move(key)] = now;
  return true;
}

bool PartialPieceTables::first_non_interleaved_notice(std::string_view cid) {
  std::lock_guard lock(notices_mutex_);
  if (notices_.contains(cid)) return false;
  // Emptying the set bounds its memory at the price of reporting some videos a second time.
  if (notices_.size() > kNoticeSetCap) notices_.clear();
  notices_.emplace(cid);
  return true;
}

void seek_hint(PartialPieceTables& tables, PartialDownloadView& router, std::string_view cid, bool is_segment,
               std::size_t segment_index, PlainRange missing, p2p::Instant now) {
  // The range must not be reversed, or the subtraction would wrap. Ranges refused by plan_range
  // have start < end, so they qualify.
  const std::uint64_t span = missing.second - missing.first;
  // A segment spanning up to 12 MiB is requested as an exact range. A wider one, or an init piece,
  // only moves the download to the first missing range's start.
  if (is_segment && span <= kExactRangeSpan) {
    router.route_segment_range(cid, segment_index, missing, now);
    return;
  }
  router.route_seek(cid, missing.first);
  if (is_segment && tables.first_non_interleaved_notice(cid)) {
    spdlog::info("[RANGO] {} seg#{}: rango de {:.1f} MB — vídeo no intercalado, sin rango exacto", utf8_first_chars(cid, 16),
                 segment_index, static_cast<double>(span) / 1'000'000.0);
  }
}

std::optional<PartialPiece> serve_piece_from_partial_video(const HlsSegmentsContext& context, std::string_view video_cid,
                                                           std::string_view piece_cid, bool is_init) {
  std::optional<std::size_t> segment;
  if (!is_init) {
    const auto manifest = core::get_hls_manifest(*context.store, video_cid);
    if (!manifest || !*manifest) return std::nullopt;
    segment = find_segment_line(**manifest, piece_cid);
  }
  const auto layout = get_partial_layout(context, video_cid);
  if (!layout) return std::nullopt;
  const auto wanted = wanted_ranges(*layout->layout, is_init, segment);
  if (!wanted) return std::nullopt;
  // The status is read again because computing the layout may have taken a while: chunks may have
  // arrived since, or the download may be gone.
  const auto status = context.downloads->partial_status(video_cid);
  if (!status) return std::nullopt;
  const ByteAvailability available = availability_of(*status, layout->key_hex.has_value());

  std::vector<Extent> extents;
  for (const PlainRange& range : *wanted) {
    if (plan_range(available, *context.downloads, video_cid, range, extents)) continue;
    const p2p::Instant now = context.clock->now();
    // This call comes before the throttle, so the router hears of every refused segment request,
    // even when no hint follows.
    if (segment) context.downloads->route_segment_wanted(video_cid, *segment, range, now);
    // Slots are 2 MiB wide: a range starting at byte 5,000,000 falls in slot 2, which it shares
    // with starts from 4,194,304 to 6,291,455.
    if (!context.partial_tables->take_hint_slot(video_cid, range.first / kHintChunk, now)) return std::nullopt;
    seek_hint(*context.partial_tables, *context.downloads, video_cid, !is_init, segment.value_or(0), range, now);
    spdlog::info("[HLS-SERVER] Segment {} fuera de las islas descargadas — pista de seek a byte {} para {}",
                 utf8_first_chars(piece_cid, 16), range.first, utf8_first_chars(video_cid, 16));
    return std::nullopt;
  }

  const std::uint64_t share = buffered_share(extents);
  BuildOutcome outcome = BuildFailed{};
  try {
    // The index falls back to 0 for an init piece only; wanted_ranges has already turned away a
    // media piece without a segment.
    outcome = build_piece(status->part_path, layout->key_hex, *wanted, extents, share != 0, *layout->layout,
                          segment.value_or(0), is_init, piece_cid);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (auto* mismatch = std::get_if<CidMismatch>(&outcome)) {
    if (share != 0) {
      // After a mismatch the buffered pieces are suspect, and keeping them could make the next
      // attempt fail in the same way. A disk-only mismatch has nothing to drop and is just logged.
      context.downloads->discard_range_buffer(video_cid, buffered_pieces(extents));
      spdlog::warn("[HLS-SERVER] Segment {} construido con el búfer dio CID {} — piezas descartadas",
                   utf8_first_chars(piece_cid, 16), utf8_first_chars(mismatch->computed, 16));
    } else {
      spdlog::warn("[HLS-SERVER] Segment {} construido del prefijo dio CID {} — layout desalineado, ignorando",
                   utf8_first_chars(piece_cid, 16), utf8_first_chars(mismatch->computed, 16));
    }
    return std::nullopt;
  }
  auto* piece = std::get_if<BuiltPiece>(&outcome);
  if (piece == nullptr) return std::nullopt;
  {
    // The lock covers the insertion alone and is released before the router is called. The cache
    // receives the form whose CID was checked, while the caller gets the plaintext.
    std::lock_guard lock(context.peer_cache->mutex);
    context.peer_cache->cache.put(std::string(piece_cid), std::move(piece->for_cache));
  }
  if (segment) context.downloads->route_segment_done(video_cid, *segment);
  return PartialPiece{std::move(piece->plain), share};
}

}  // namespace corvetail::app
