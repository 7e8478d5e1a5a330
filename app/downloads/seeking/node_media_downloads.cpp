/*
 * Joins the media server's questions about a video to the records of the download lanes. A partial
 * download's state comes from the running part writer or, without one, from the side record on
 * disk; seeks and segment notes go straight to the shared seek router, stamped with this object's
 * clock where the caller gives no time. Buffered bytes are handed out as pieces, which the server
 * later gives back to discard_range_buffer to have them dropped.
 */
#include "app/downloads/seeking/node_media_downloads.hpp"

#include <algorithm>

#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "app/downloads/seeking/cushion_probe.hpp"
#include "core/media/object_names.hpp"
#include "core/platform/atomic_file.hpp"

namespace corvetail::app::downloads {
namespace {

// An unreadable file and a record that does not parse both give none, so callers treat them as no
// record.
std::optional<PartialMeta> side_record(const std::filesystem::path& account, std::string_view cid) {
  auto bytes = core::read_small_file(partmeta_path(account, cid), kPartialMetaFileMax);
  if (!bytes) return std::nullopt;
  auto meta = read_partial_meta(ByteView(*bytes));
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

// The piece as the media server holds it: the stored slice, copied only when it is a part of
// a larger reply.
RangeBufferPiece served_piece(const PieceRef& ref) {
  // `start` counts within the shared buffer and `offset` within the object. A piece covering its
  // whole buffer shares it without a copy; one with start 1000 and len 500 in a 2000-byte buffer
  // is copied into 500 bytes of its own.
  if (ref.start == 0 && ref.len == ref.data->size()) return {ref.data, ref.offset};
  const auto first = ref.data->begin() + static_cast<std::ptrdiff_t>(ref.start);
  return {std::make_shared<const Bytes>(first, first + static_cast<std::ptrdiff_t>(ref.len)), ref.offset};
}

}  // namespace

std::optional<PartialStatus> part_writer_partial_status(const std::filesystem::path& account, std::string_view cid) {
  const auto part = core::part_file_path(account, cid);
  auto live = part_writer_status(*part_writer_registry(), part);
  if (!live) return std::nullopt;
  // The chunk size is raised to at least 1 so that code dividing by it cannot divide by zero.
  return PartialStatus{part, live->total_size, std::max<std::uint64_t>(live->chunk_size, 1), std::move(live->written),
                       live->bytes_received};
}

std::optional<PartialStatus> partial_download_state(const std::filesystem::path& account, std::string_view cid) {
  if (auto live = part_writer_partial_status(account, cid)) {
    // A live record of size 0 ends the search: the side record is not consulted while a writer
    // holds the file.
    if (live->total_size == 0) return std::nullopt;
    return live;
  }
  const auto part = core::part_file_path(account, cid);
  const auto meta = side_record(account, cid);
  if (!meta || meta->total_size == 0) return std::nullopt;
  // The default covers a record that names no chunk size, and the floor of 1 covers one that names
  // 0.
  const std::uint64_t chunk = std::max<std::uint64_t>(meta->chunk_size.value_or(kChunkSize), 1);
  // A record of the older form has no map: its received bytes run from the start.
  std::optional<std::vector<std::uint8_t>> chunks;
  if (meta->bitmap_hex) chunks = partial_meta_chunks(*meta, partmeta_path(account, cid));
  // `chunks` stays empty for a record without a map, which leaves `bytes_received` as the measure
  // of what is held.
  return PartialStatus{part, meta->total_size, chunk, std::move(chunks), meta->bytes_received};
}

std::optional<PartialStatus> NodeMediaDownloads::partial_status(std::string_view cid) const {
  return partial_download_state(account_, cid);
}

std::string NodeMediaDownloads::partial_content_type(std::string_view cid) const {
  if (auto live = part_writer_status(*part_writer_registry(), core::part_file_path(account_, cid))) {
    // A running writer with no type yet falls through to the base class's answer; the side record
    // is read only when no writer is running.
    if (!live->mime_type.empty()) return live->mime_type;
  } else if (auto meta = side_record(account_, cid); meta && !meta->mime_type.empty()) {
    return meta->mime_type;
  }
  return MediaDownloads::partial_content_type(cid);
}

std::vector<RangeBufferPiece> NodeMediaDownloads::range_buffer_pieces(std::string_view cid, std::uint64_t start,
                                                                      std::uint64_t end) const {
  std::vector<RangeBufferPiece> pieces;
  for (const auto& ref : parts_->range_buffer->pieces_overlapping(cid, start, end)) pieces.push_back(served_piece(ref));
  return pieces;
}

// Turns the served pieces back into references the buffer recognises. They are matched on offset
// and length, not on the buffer pointer, because served_piece may have copied the bytes.
void NodeMediaDownloads::discard_range_buffer(std::string_view cid, const std::vector<RangeBufferPiece>& used) {
  std::vector<PieceRef> stored;
  for (const auto& piece : used) {
    for (auto& ref : parts_->range_buffer->pieces_overlapping(cid, piece.offset, piece.end())) {
      if (ref.offset == piece.offset && ref.len == piece.bytes->size()) stored.push_back(std::move(ref));
    }
  }
  // The lock was released after each lookup, so a piece may have left or been replaced since; the
  // removal compares each reference with what is stored now and skips those that differ.
  parts_->range_buffer->range_buffer_remove_pieces(cid, stored);
}

void NodeMediaDownloads::seek_router_forget(std::string_view cid) { router().seek_router_forget(cid); }

bool NodeMediaDownloads::seek_router_has_recent_ranges(std::string_view cid) const {
  return router().seek_router_recent(cid, clock_->now()).has_value();
}

void NodeMediaDownloads::seek_router_want_ranges(std::string_view cid, const std::vector<PlainRange>& ranges,
                                                 p2p::Instant now) {
  router().set_wanted_ranges(cid, std::vector<ByteRange>(ranges.begin(), ranges.end()), now);
}

void NodeMediaDownloads::route_seek(std::string_view cid, std::uint64_t offset) {
  router().route_seek(cid, offset, clock_->now());
}

void NodeMediaDownloads::route_segment_range(std::string_view cid, std::size_t segment, PlainRange range,
                                             p2p::Instant now) {
  // This feeds note_segment_window, while route_segment_wanted feeds note_segment_range. Both take
  // the same arguments, so swapping them would compile unnoticed.
  router().note_segment_window(cid, segment, range.first, range.second, now);
}

void NodeMediaDownloads::route_segment_wanted(std::string_view cid, std::size_t segment, PlainRange range,
                                              p2p::Instant now) {
  // The range's two ends are passed as separate arguments, start first.
  router().note_segment_range(cid, segment, range.first, range.second, now);
}

void NodeMediaDownloads::route_segment_done(std::string_view cid, std::size_t segment) {
  router().clear_segment_window(cid, segment);
}

bool NodeMediaDownloads::whole_object_being_fetched(std::string_view cid) const {
  const auto& lanes = parts_->lanes;
  // Being in either lane is enough.
  if (!lanes.lane_cids->contains(cid) && !lanes.express_cids->contains(cid)) return false;
  // Registration alone decides: a head start in any state, Ready and Failed included, makes the
  // answer false until its entry is taken or evicted.
  return !parts_->head_starts->head_start_contains(cid);
}

CushionVerdict NodeMediaDownloads::cushion_probe(std::string_view video_cid, const core::HlsLayout& layout,
                                                 std::size_t segment_index, const std::vector<double>& durations,
                                                 bool after_stall) const {
  // The transfers first, so that a chunk landing between the two reads counts as held rather
  // than as neither held nor on the wire.
  const auto transfers = parts_->ledger->ledger_download_status(video_cid, clock_->now(), after_stall);
  const auto partial = partial_status(video_cid);
  // A download whose known size is 0 also ends here, since partial_download_state reports it as
  // none.
  if (!partial) return {CushionVerdict::Kind::Reason, "sin descarga en curso"};
  return cushion_probe_verdict(layout, segment_index, durations, *partial, transfers);
}

}  // namespace corvetail::app::downloads
