#include "app/media_delete/cleaning_progress.hpp"

#include "core/media/object_files.hpp"
#include "core/store/media_index.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint64_t kProgressEvery = 25;

std::uint64_t size_or_zero(const std::optional<std::filesystem::path>& file) {
  if (!file) return 0;
  std::error_code error;
  const auto size = std::filesystem::file_size(*file, error);
  return error ? 0 : size;
}

}  // namespace

void write_value(JsonWriter& writer, const CleaningProgress& progress) {
  writer.begin_object();
  writer.member("deleted", progress.deleted);
  writer.member("total", progress.total);
  writer.member("freed_bytes", progress.freed_bytes);
  writer.member("group_done", progress.group_done);
  writer.end_object();
}

void emit_cleaning_progress(core::SqliteStore& store, const std::filesystem::path& data_folder,
                            InterfaceEvents& events, const std::filesystem::path& media_root,
                            const std::vector<std::string>& cids, std::uint64_t total, CleaningCounters& counters) {
  for (const auto& cid : cids) {
    auto relative = core::get_media_path(store, cid);
    const core::MediaLookup lookup{data_folder, media_root, cid, relative ? *relative : std::nullopt};
    // The size of the one file that stands for the object, read before anything goes.
    const std::uint64_t size = size_or_zero(core::existing_object_file(lookup));
    if (!core::remove_object_files(lookup)) continue;
    ++counters.deleted;
    counters.freed_bytes += size;
    (void)core::delete_media_path(store, cid);
    if (counters.deleted % kProgressEvery == 0) {
      events.emit("storage-cleaning-progress",
                  to_json(CleaningProgress{counters.deleted, total, counters.freed_bytes, std::nullopt}));
    }
  }
}

}  // namespace corvetail::app
