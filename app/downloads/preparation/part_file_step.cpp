/*
 * Gets the partial file ready and returns the snapshot of the writer that owns it.
 * `prepare_part_file` either passes the update to a running writer or opens the file, sizes it
 * through `preallocate_part_file` and moves it into a new writer.
 */
#include "app/downloads/preparation/part_file_step.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {

Result<void> preallocate_part_file(PartFile& file, std::uint64_t total_size, std::string_view short_cid) {
  const std::uint64_t before = file.length().value_or(0);
  // A file that is already long enough, or longer, is left as it is.
  if (before >= total_size) return {};
  const std::uint64_t allocated_before = file.allocated_bytes().value_or(0);
  if (auto extended = file.set_length(total_size); !extended) return fail("set_len pre-alloc: " + extended.error().message);
  spdlog::info("[MEDIA-SWARM] Pre-allocated {} to {} bytes (was {})", short_cid, total_size, before);
  // ftruncate leaves a hole on every file system that has them; one that allocates takes the
  // whole extension at once.
  const std::uint64_t allocated_after = file.allocated_bytes().value_or(0);
  // Only the growth caused by this call counts: if extending by 100 MiB takes 4 KiB nothing is
  // logged, if it takes all 100 MiB the warning appears. The download goes on either way.
  if (allocated_after > allocated_before + kSparseSlack) {
    spdlog::warn("[MEDIA-SWARM] FSCTL_SET_SPARSE falló — .part con asignación completa (fallback)");
  }
  return {};
}

Result<PartWriterSnapshot> prepare_part_file(const std::shared_ptr<PartWriterRegistry>& writers, PartFileStep step,
                                             std::optional<PartWriterSnapshot> running) {
  // The file must not be opened a second time here: the running writer holds it, and only
  // `step.update` is used.
  if (running) {
    part_writer_submit(running->handle, step.update);
    return std::move(*running);
  }
  const auto short_cid = swarm_task::truncate_utf8(step.cid, 16);
  auto file = PartFile::open(step.part_path);
  if (!file) return fail("open part file: " + file.error().message);
  if (auto sized = preallocate_part_file(*file, step.total_size, short_cid); !sized) return tl::unexpected(sized.error());
  return open_part_writer(writers, PartWriterOpen{std::move(step.cid), std::move(step.part_path),
                                                  std::move(step.meta_path), std::move(*file), step.total_size,
                                                  kChunkSize, std::move(step.mime_type), std::move(step.written),
                                                  std::move(step.update)});
}

}  // namespace corvetail::app::downloads
