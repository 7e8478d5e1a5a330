#pragma once
// The storage clean-ups (all of one group's media, or all media) remove objects in batches and
// tell the interface how far they are with `storage-cleaning-progress`, every 25 objects whose
// files went. The counters belong to the calling job and run across all its batches.
//
//   CleaningCounters counters;
//   for (const auto& batch : batches) emit_cleaning_progress(store, data, events, root, batch, total, counters);
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/records/interface_events.hpp"
#include "app/records/json_writer.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The payload of `storage-cleaning-progress`.
struct CleaningProgress {
  std::uint64_t deleted = 0;      ///< objects deleted so far in the job
  std::uint64_t total = 0;        ///< objects the job looks at
  std::uint64_t freed_bytes = 0;  ///< bytes freed so far
  std::optional<std::string> group_done;  ///< the group just finished; none within a batch
};

void write_value(JsonWriter& writer, const CleaningProgress& progress);

struct CleaningCounters {
  std::uint64_t deleted = 0;
  std::uint64_t freed_bytes = 0;
};

/// For each id in order: when some file of the object exists, all of them go, the object
/// counts with the size of the file that stood for it, and its `media_index` row goes; an
/// object without files is passed over and keeps its row. Every failure is ignored for the id
/// concerned. Blocking (store and disk).
void emit_cleaning_progress(core::SqliteStore& store, const std::filesystem::path& data_folder,
                            InterfaceEvents& events, const std::filesystem::path& media_root,
                            const std::vector<std::string>& cids, std::uint64_t total, CleaningCounters& counters);

}  // namespace corvetail::app
