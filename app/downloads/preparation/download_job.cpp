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

}  // namespace corvetail::app::downloads
