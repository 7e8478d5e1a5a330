#pragma once
// The storage clean-ups (all of one group's media, or all media) remove objects in batches and
// tell the interface how far they are, every 25 files deleted. The job's report belongs to the
// calling job and runs across all its batches; each report goes where the job sends it (the
// interface, and the node's record of the running clean-up).
//
//   CleaningProgress progress{.total = n};
//   for (const auto& batch : batches) delete_cleaning_batch(store, data, root, batch, progress, report);
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/records/storage_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

using CleaningReport = std::function<void(const CleaningProgress&)>;

/// For each id in order: every file of the object goes with its side file, each one that went
/// counting as deleted with its size, and when any went, its `media_index` row goes too; an
/// object without files is passed over and keeps its row. A report goes out each time the job's
/// count passes a multiple of 25. Every failure is ignored for the file concerned. Blocking
/// (store and disk).
void delete_cleaning_batch(core::SqliteStore& store, const std::filesystem::path& data_folder,
                           const std::filesystem::path& media_root, const std::vector<std::string>& cids,
                           CleaningProgress& progress, const CleaningReport& report);

}  // namespace corvetail::app
