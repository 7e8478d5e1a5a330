/*
 * Keeps each source's failure run inside the job and decides when the source leaves the download.
 * A run is a count plus the time of its last counted failure, and both are erased together so that
 * a new run starts clean. Reaching the limit ends in drop_job_source, or in a rescue mark when a
 * counted run belongs to the sole source.
 */
#include "app/downloads/transfer/source_failures.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {

void clear_source_failures(DownloadJob& job, const p2p::PeerId& source) {
  job.failure_counts.erase(source);
  job.last_counted_failure.erase(source);
}

void source_back(DownloadJob& job, const p2p::PeerId& source) {
  // A reconnecting peer that was already dropped is not taken back here.
  if (std::find(job.sources.begin(), job.sources.end(), source) == job.sources.end()) return;
  clear_source_failures(job, source);
  job.nobody_found = false;
}

void drop_job_source(DownloadJob& job, const p2p::PeerId& source, bool refused) {
  if (refused) job.refused.insert(source);
  std::erase(job.sources, source);
  if (job.confirmed) job.confirmed->forget_confirmed_source(job.cid, source);
  clear_source_failures(job, source);
  // Replaces whatever mark was there, whereas FailingSource is set only on an unmarked job.
  if (job.sources.empty()) job.rescue_mark = RescueMark{RescueMark::Kind::SourcesLost, std::nullopt};
}

void note_source_failure(DownloadJob& job, const p2p::PeerId& source, bool counted, p2p::Instant now) {
  if (counted) {
    auto last = job.last_counted_failure.find(source);
    if (last != job.last_counted_failure.end()) {
      const auto since = now > last->second ? now - last->second : p2p::Duration::zero();
      // Whole seconds, cut down: 999 ms gives 0 and is ignored, 1000 ms counts. An ignored failure
      // leaves the mark alone, so a steady stream still counts about once a second.
      if (std::chrono::duration_cast<std::chrono::seconds>(since).count() < 1) return;
    }
    job.last_counted_failure.insert_or_assign(source, now);
  }
  const auto count = ++job.failure_counts[source];
  if (count < kSourceFailuresMax) return;
  const auto short_cid = swarm_task::truncate_utf8(job.cid, 16);
  if (counted && job.sources.size() == 1 && job.sources.front() == source) {
    spdlog::warn("[MEDIA-SWARM] {} se conserva como fuente de {}: es la única ({} fallos seguidos) — rescate",
                 source.to_base58(), short_cid, count);
    // The kept source needs five more failures to get here again.
    job.failure_counts[source] = 0;
    if (job.rescue_mark.kind == RescueMark::Kind::Unmarked) {
      job.rescue_mark = RescueMark{RescueMark::Kind::FailingSource, source};
    }
    return;
  }
  spdlog::warn("[MEDIA-SWARM] Removing peer {} after {} failures", source.to_base58(), count);
  drop_job_source(job, source, !counted);
  if (!counted && job.doubts) job.doubts->note_size_failed(job.cid, job.total_size);
}

}  // namespace corvetail::app::downloads
