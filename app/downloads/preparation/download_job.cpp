/*
 * Derives from a job's fields what its row and its part writer are told. The functions share one
 * convention: a source serves the download exactly when it has no entry in failure_counts,
 * whatever number an entry holds. holder_awaits tests this, running_figures and set_aside_awaits
 * translate its answer, and carry_holder_wait adds entries to bring it about.
 */
#include "app/downloads/preparation/download_job.hpp"

#include <algorithm>

namespace corvetail::app::downloads {

std::uint64_t first_chunk_missing(const std::vector<std::uint8_t>& bitmap, std::uint64_t from) {
  for (std::uint64_t index = from; index < bitmap.size(); ++index) {
    if (bitmap[index] == 0) return index;
  }
  // The 0 is ambiguous: for 1,0,1 a scan from 0 gives 1, but one from 2 gives 0 although chunk 0
  // is held and chunk 1 is missing.
  return 0;
}

std::optional<Awaits> holder_awaits(const DownloadJob& job) {
  // A source's failures are forgotten when it delivers; one kept as the only source after too
  // many keeps its entry, at 0, until then.
  const bool served = std::any_of(job.sources.begin(), job.sources.end(),
                                  [&](const auto& source) { return !job.failure_counts.contains(source); });
  if (served) return std::nullopt;
  return job.nobody_found ? Awaits::Source : Awaits::Search;
}

RunningDownload running_figures(std::string_view lane, const DownloadJob& job) {
  return RunningDownload{std::string(lane), job.mime_type, job.bytes_received, job.total_size, false,
                         holder_awaits(job).value_or(Awaits::Turn)};
}

Awaits set_aside_awaits(const DownloadJob& job) {
  const auto awaits = holder_awaits(job);
  if (!awaits) return Awaits::Turn;
  return *awaits == Awaits::Source ? Awaits::Holder : Awaits::Search;
}

void carry_holder_wait(DownloadJob& job, const std::optional<RunningDownload>& listed) {
  // Sources its preparation heard from just now hold it: they are not waited for.
  if (!job.sources_remembered || !listed) return;
  const auto waits = listed->awaits;
  if (waits != Awaits::Search && waits != Awaits::Source && waits != Awaits::Holder) return;
  // An entry at 0 is enough to make holder_awaits count the source as not serving, and try_emplace
  // leaves a count already there unchanged.
  for (const auto& source : job.sources) job.failure_counts.try_emplace(source, 0);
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
