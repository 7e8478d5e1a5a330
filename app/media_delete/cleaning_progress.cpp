/*
 * Deletes a batch of objects id by id, adds what went to the caller's running totals and reports
 * as the count crosses each step of 25.
 */
#include "app/media_delete/cleaning_progress.hpp"

#include <algorithm>

#include "core/media/object_files.hpp"
#include "core/store/media_index.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kProgressEvery = 25;

}  // namespace

void delete_cleaning_batch(core::SqliteStore& store, const fs::path& data_folder, const fs::path& media_root,
                           const std::vector<std::string>& cids, CleaningProgress& progress,
                           const CleaningReport& report) {
  for (const auto& cid : cids) {
    auto relative = core::get_media_path(store, cid);
    // A failed lookup counts as no recorded path, leaving the object's other places to be
    // searched.
    const core::MediaLookup lookup{data_folder, media_root, cid, relative ? *relative : std::nullopt};
    // The sizes are read before anything goes; only the files that did go count.
    std::vector<std::pair<fs::path, std::uint64_t>> files;
    for (auto& file : core::existing_object_files(lookup)) {
      std::error_code error;
      const auto size = fs::file_size(file, error);
      // A file whose size cannot be read is still deleted and counted, with 0 bytes freed.
      files.emplace_back(std::move(file), error ? 0 : size);
    }
    if (files.empty()) continue;
    const auto removed = core::remove_object_files(lookup);
    const auto before = progress.deleted;
    for (const auto& [file, size] : files) {
      if (std::find(removed.begin(), removed.end(), file) == removed.end()) continue;
      ++progress.deleted;
      progress.freed_bytes += size;
    }
    // Nothing went, so the index row stays with the files it describes.
    if (progress.deleted == before) continue;
    (void)core::delete_media_path(store, cid);
    // Whole-number division finds the crossing even when one object has several files: from 24 to
    // 27, 1 > 0 reports once.
    if (progress.deleted / kProgressEvery > before / kProgressEvery) {
      // Changed on a copy, so the job's own record keeps its fields.
      CleaningProgress within = progress;
      within.group_done.reset();
      within.finished = false;
      report(within);
    }
  }
}

}  // namespace corvetail::app
