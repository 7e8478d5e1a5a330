#pragma once
// The ".part" file of a prepared download and its writer: a writer already running for the path
// is joined and told the start ranges and head-only flag; otherwise the file is opened (created
// when missing, its content kept), extended to the object's size (sparse: only written chunks
// take space) and handed to a new part writer.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

struct PartFileStep {
  std::string cid;
  std::filesystem::path part_path;
  std::filesystem::path meta_path;
  std::uint64_t total_size = 0;
  std::string mime_type;
  std::vector<std::uint8_t> written;
  PartWriterUpdate update;
};

/// Space the extension may take before it counts as allocated (a file system without holes).
inline constexpr std::uint64_t kSparseSlack = 1024 * 1024;

/// The writer's snapshot; the errors are "open part file: …", "set_len pre-alloc: …" and the
/// part writer's texts. `running`: the snapshot of the writer found running at the resume check.
Result<PartWriterSnapshot> prepare_part_file(const std::shared_ptr<PartWriterRegistry>& writers, PartFileStep step,
                                             std::optional<PartWriterSnapshot> running);

/// Extends the file to `total_size` when shorter; warns when the file system allocated what it
/// added (no holes, so the file takes its full size at once).
Result<void> preallocate_part_file(PartFile& file, std::uint64_t total_size, std::string_view short_cid);

}  // namespace corvetail::app::downloads
