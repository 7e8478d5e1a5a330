#pragma once
// Where an interrupted download of the same object picks up: the part writer still running for
// its ".part" path, or the ".partmeta" side record left on disk. A side record resumes only when
// it reads, its size is acceptable and its chunks are 2 MiB; any other is deleted with its
// ".part", and the download starts afresh.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

struct ResumePoint {
  /// The running writer's snapshot (with a new handle); none when resuming from the side record.
  std::optional<PartWriterSnapshot> running;
  std::uint64_t total_size = 0;
  std::string mime_type;
  /// The chunks on disk, for the writer to open with (the side-record case).
  std::vector<std::uint8_t> written;
  std::optional<ByteRanges> start_ranges;
  bool head_only = false;
};

/// The stored start ranges, and the head-only flag in effect: the stored one when the request is
/// head-only, else false.
std::pair<std::optional<ByteRanges>, bool> clone_source_record(const std::optional<ByteRanges>& stored_ranges,
                                                               bool stored_head_only, bool request_head_only);

/// The resume point of the object, or none for a fresh download (an incompatible side record is
/// deleted first). The errors are "read partmeta: …", "parse partmeta: …" and "partmeta: …".
Result<std::optional<ResumePoint>> find_resume_point(PartWriterRegistry& writers, const std::filesystem::path& part_path,
                                                     const std::filesystem::path& meta_path, std::string_view cid,
                                                     bool request_head_only);

/// Writes the side record of a fresh download (media folder created first): nothing on disk yet.
/// The error is "write partmeta: …".
Result<void> write_fresh_side_record(const std::filesystem::path& meta_path, std::uint64_t total_size,
                                     const std::string& mime_type, bool head_only);

}  // namespace corvetail::app::downloads
