/*
 * Plans which chunks a background download asks for and opens their requests in the ledger. The
 * job's bitmap says what is missing, and the wanted ranges or the head start decide the order of
 * the queue. The opener then drains that queue from the front, up to the caller's maximum. The
 * planning functions only read the job; the queue and the ledger change in the opener alone.
 */
#include "app/downloads/background/chunk_plan.hpp"

#include <algorithm>
#include <set>

namespace corvetail::app::downloads {
namespace {

// A zero in the bitmap is a chunk still to fetch. An index past the bitmap is not missing, so it
// never enters a queue.
bool missing(const DownloadJob& job, std::uint64_t index) {
  return index < job.chunk_bitmap.size() && job.chunk_bitmap[index] == 0;
}

}  // namespace

std::uint64_t writer_backlog(const DownloadJob& job) {
  if (!job.writer) return 0;
  auto& writer = job.writer.writer();
  std::lock_guard lock(writer.state_mutex);
  return writer.state.pending();
}

std::vector<std::uint64_t> chunks_covering_ranges(const std::vector<ByteRange>& ranges, std::uint64_t chunk_count,
                                                  std::uint64_t chunk_size) {
  std::vector<std::uint64_t> chunks;
  // Also keeps `chunk_count - 1` below from wrapping to a huge index.
  if (chunk_count == 0) return chunks;
  const auto size = std::max<std::uint64_t>(chunk_size, 1);
  std::set<std::uint64_t> seen;
  for (const auto& [start, end] : ranges) {
    if (start >= end) continue;
    // Range ends are exclusive, hence `end - 1`: with chunks of 100 bytes, 100 to 200 touches
    // chunk 1 alone, and 100 to 201 touches 1 and 2. A range that begins past the last chunk adds
    // nothing.
    const auto last = std::min(chunk_count - 1, (end - 1) / size);
    for (auto index = start / size; index <= last; ++index) {
      if (seen.insert(index).second) chunks.push_back(index);
    }
  }
  return chunks;
}

std::deque<std::uint64_t> pending_chunks(const DownloadJob& job, const std::optional<std::vector<ByteRange>>& wanted,
                                         std::uint64_t chunk_size) {
  const auto count = job.chunk_bitmap.size();
  std::deque<std::uint64_t> pending;
  std::set<std::uint64_t> first;
  if (wanted) {
    for (auto index : chunks_covering_ranges(*wanted, count, chunk_size)) {
      if (!missing(job, index)) continue;
      pending.push_back(index);
      first.insert(index);
    }
  }
  for (std::uint64_t k = 0; k < count; ++k) {
    // With 5 chunks and the cursor at 3 the walk is 3, 4, 0, 1, 2. An empty bitmap never enters
    // the loop, so the modulo never divides by zero.
    const auto index = (job.first_missing + k) % count;
    if (missing(job, index) && !first.contains(index)) pending.push_back(index);
  }
  return pending;
}

std::deque<std::uint64_t> head_start_pending_chunks(const DownloadJob& job,
                                                    const std::optional<std::vector<ByteRange>>& wanted,
                                                    const std::optional<HeadStartEntry>& entry, std::uint64_t chunk_size) {
  std::deque<std::uint64_t> pending;
  if (!entry) return pending;
  std::vector<std::uint64_t> chunks;
  if (std::holds_alternative<head_start::Pending>(entry->state)) {
    // Without its beginning on disk nothing can work the start out, and nothing would ask for it.
    chunks = wanted ? chunks_covering_ranges(*wanted, job.chunk_bitmap.size(), chunk_size) : std::vector<std::uint64_t>{0};
  } else if (const auto* ready = std::get_if<head_start::Ready>(&entry->state)) {
    chunks = chunks_of_ranges(ready->ranges, std::max<std::uint64_t>(chunk_size, 1));
  }
  for (auto index : chunks) {
    if (missing(job, index)) pending.push_back(index);
  }
  return pending;
}

std::uint64_t download_window(std::size_t sources) {
  // No sources gives 8, three give 24, and ten are counted as four and give 32.
  return std::clamp<std::uint64_t>(sources, 1, kWindowSourcesMax) * kRequestsPerSource;
}

std::uint64_t lane_budget(std::uint64_t in_flight) {
  // The comparison guards the unsigned subtraction, which would wrap with 17 or more in flight.
  return in_flight >= kBackgroundBudget ? 0 : kBackgroundBudget - in_flight;
}

std::uint64_t chunk_length(std::uint64_t index, std::uint64_t total_size, std::uint64_t chunk_size) {
  const auto offset = index * chunk_size;
  // An object of 250 bytes in chunks of 100 has lengths 100, 100, 50, and 0 from index 3 on.
  return offset >= total_size ? 0 : std::min(chunk_size, total_size - offset);
}

OpenedChunks open_background_chunk_requests(const DownloadJob& job, std::deque<std::uint64_t>& wanted,
                                            std::uint64_t max, std::uint64_t chunk_size, ChunkLedger& ledger,
                                            p2p::Instant now) {
  OpenedChunks result;
  if (writer_backlog(job) > kWriterBacklogMax) {
    result.blocked = true;
    return result;
  }
  if (max == 0 || job.sources.empty()) return result;
  const auto in_flight = ledger.ledger_chunks_in_flight(job.cid, now);
  while (!wanted.empty() && result.opened.size() < max) {
    const auto index = wanted.front();
    // Such a chunk leaves the queue without counting towards `max`, and nothing here puts it back.
    if (in_flight.contains(index)) {
      wanted.pop_front();
      continue;
    }
    ChunkRequestSpec spec{job.cid, index, index * chunk_size, chunk_length(index, job.total_size, chunk_size),
                          kLaneBackground, kUrgencyBackground, false, false};
    auto outcome = ledger.ledger_open_request(job.sources, spec, now);
    // Requests opened earlier in this call are still returned, so `blocked` can come with a list
    // that is not empty.
    if (auto* refused = std::get_if<Refused>(&outcome)) {
      result.blocked = refused->healthy_refusal;
      return result;
    }
    wanted.pop_front();
    result.opened.push_back(OpenedChunk{index, std::get<Opened>(outcome)});
  }
  return result;
}

}  // namespace corvetail::app::downloads
