#pragma once
// The side record of a live writer as the ".partmeta" file holds it: the bitmap and the chunk
// size are always written, and the file is rewritten whole each time (create or truncate, then
// every byte; no temporary file and no flush, so a crash mid-save leaves a record that does not
// parse and the download starts afresh rather than trusting it).
#include <filesystem>
#include <string>

#include "app/downloads/part_writer/part_writer.hpp"
#include "app/downloads/partial/partial_meta.hpp"

namespace corvetail::app::downloads {

PartialMeta live_meta_to_partial_meta(const LivePartialMeta& live);

/// The writer's side record as text (state lock held).
std::string encode_part_writer_meta(const PartWriter& writer);

/// Writes `text` over `meta_path`; the error is the system's reason.
Result<void> save_part_writer_meta(const std::filesystem::path& meta_path, const std::string& text);

}  // namespace corvetail::app::downloads
