/*
 * Finds what an earlier download left behind and writes the first record of a new one.
 * `find_resume_point` asks the writer registry first and goes to the disk only when no writer runs
 * for the path; there it removes an unusable record, then reads the remaining one into a
 * `ResumePoint`. `write_fresh_side_record` stores the same kind of record with no chunk marked,
 * which a later call can resume from.
 */
#include "app/downloads/preparation/resume_point.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <tuple>

#include "app/downloads/part_writer/part_writer_meta.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/preparation/announced_size.hpp"
#include "app/program/log_text.hpp"
#include "core/media/object_names.hpp"
#include "core/platform/atomic_file.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;
using swarm_task::truncate_utf8;

// A record that cannot be read or parsed counts as incompatible, just like one with a refused size
// or another chunk size.
bool compatible(const fs::path& meta_path) {
  auto bytes = core::read_small_file(meta_path, kPartialMetaFileMax);
  if (!bytes) return false;
  auto meta = read_partial_meta(ByteView(*bytes));
  return meta && !check_announced_size(meta->total_size) && meta->chunk_size == kChunkSize;
}

/// The chunks a side record holds: its bitmap, or for a record of the older form (no bitmap)
/// the whole chunks its received bytes cover from the start.
std::vector<std::uint8_t> stored_chunks(const PartialMeta& meta, std::string_view short_cid) {
  const auto n = chunk_count(meta.total_size, kChunkSize);
  if (!meta.bitmap_hex) {
    std::vector<std::uint8_t> flags(n, 0);
    // The division drops a chunk received in part, so it is fetched again: with 2 MiB chunks, 5
    // MiB received marks 2 chunks. The minimum keeps the fill inside the flags if the record
    // claims more bytes than the object has.
    std::fill_n(flags.begin(), std::min<std::uint64_t>(n, meta.bytes_received / kChunkSize), 1);
    spdlog::info("[MEDIA-SWARM] Resuming {} from legacy bytes_received={}/{}", short_cid, meta.bytes_received,
                 meta.total_size);
    return flags;
  }
  spdlog::info("[MEDIA-SWARM] Resuming {} from bitmap ({} chunks)", short_cid, n);
  return decode_chunk_bitmap(*meta.bitmap_hex, n);
}

}  // namespace

std::pair<std::optional<ByteRanges>, bool> clone_source_record(const std::optional<ByteRanges>& stored_ranges,
                                                               bool stored_head_only, bool request_head_only) {
  // A full request over a head-only record gives false, so the download goes on to the whole
  // object.
  return {stored_ranges, request_head_only && stored_head_only};
}

Result<std::optional<ResumePoint>> find_resume_point(PartWriterRegistry& writers, const fs::path& part_path,
                                                     const fs::path& meta_path, std::string_view cid,
                                                     bool request_head_only) {
  const auto short_cid = truncate_utf8(cid, 16);
  // Must come before the disk checks, which may delete the very files a running writer is using.
  if (auto snapshot = part_writer_snapshot(writers, part_path)) {
    spdlog::info("[MEDIA-SWARM] Resuming {} from bitmap ({} chunks) — del escritor del .part en curso", short_cid,
                 snapshot->meta.written.size());
    ResumePoint point;
    point.total_size = snapshot->meta.total_size;
    point.mime_type = snapshot->meta.mime_type;
    std::tie(point.start_ranges, point.head_only) =
        clone_source_record(snapshot->meta.start_ranges, snapshot->meta.head_only, request_head_only);
    // Moved last, since the fields above are copied out of the snapshot. `written` stays empty
    // because the running writer already knows its chunks.
    point.running = std::move(*snapshot);
    return std::optional<ResumePoint>(std::move(point));
  }
  std::error_code ignored;
  if (fs::exists(meta_path, ignored) && !compatible(meta_path)) {
    spdlog::info("[MEDIA-SWARM] Discarding incompatible partial for {} (chunk_size mismatch or invalid size)",
                 short_cid);
    // Both files go together: without its record, nothing tells which chunks of the ".part" are
    // valid.
    fs::remove(meta_path, ignored);
    fs::remove(part_path, ignored);
  }
  // Covers a record that never existed and one just deleted. Finding none is a normal result, not
  // an error.
  if (!fs::exists(meta_path, ignored)) return std::optional<ResumePoint>();

  // Read again: the record is what the download goes on from, whatever changed since the test.
  auto bytes = core::read_small_file(meta_path, kPartialMetaFileMax);
  if (!bytes) return fail("read partmeta: " + bytes.error().message);
  auto meta = read_partial_meta(ByteView(*bytes));
  if (!meta) return fail("parse partmeta: " + meta.error().message);
  if (auto refusal = check_announced_size(meta->total_size)) return fail("partmeta: " + *refusal);
  ResumePoint point;
  point.total_size = meta->total_size;
  point.mime_type = meta->mime_type;
  point.written = stored_chunks(*meta, short_cid);
  std::tie(point.start_ranges, point.head_only) =
      clone_source_record(meta->start_ranges, meta->head_only, request_head_only);
  return std::optional<ResumePoint>(std::move(point));
}

Result<void> write_fresh_side_record(const fs::path& meta_path, std::uint64_t total_size, const std::string& mime_type,
                                     bool head_only) {
  std::error_code ignored;
  // The result is not looked at; only the save below can make this function fail.
  fs::create_directories(meta_path.parent_path(), ignored);
  PartialMeta meta;
  meta.total_size = total_size;
  meta.mime_type = mime_type;
  // A bitmap is written even though it is all zero, so that `stored_chunks` reads it as such and
  // does not fall back to the received bytes.
  meta.bitmap_hex = core::bitmap_to_hex(std::vector<std::uint8_t>(chunk_count(total_size, kChunkSize), 0));
  meta.chunk_size = kChunkSize;
  meta.head_only = head_only;
  if (auto saved = save_part_writer_meta(meta_path, write_partial_meta(meta)); !saved) {
    return fail("write partmeta: " + saved.error().message);
  }
  return {};
}

}  // namespace corvetail::app::downloads
