#include "app/downloads/preparation/download_job.hpp"

namespace corvetail::app::downloads {

std::uint64_t first_chunk_missing(const std::vector<std::uint8_t>& bitmap, std::uint64_t from) {
  for (std::uint64_t index = from; index < bitmap.size(); ++index) {
    if (bitmap[index] == 0) return index;
  }
  return 0;
}

bool writer_head_only(const DownloadJob& job) { return job.head_only_requested && job.head_only; }

PartWriterUpdate job_writer_update(const DownloadJob& job) { return PartWriterUpdate{job.start_ranges, writer_head_only(job)}; }

void delete_partial_files(const std::filesystem::path& part_path, const std::filesystem::path& meta_path) {
  std::error_code ignored;
  std::filesystem::remove(part_path, ignored);
  std::filesystem::remove(meta_path, ignored);
}

void delete_partial_files(const DownloadJob& job) { delete_partial_files(job.part_path, job.meta_path); }

}  // namespace corvetail::app::downloads
