/*
 * Keeps one record per video whose opening bytes are wanted early, and turns a derived layout into
 * the byte ranges to fetch. A request leaves a Pending entry, spawn_head_start_preparation claims
 * it through `preparing`, prepare_head_start awaits the layout without holding the lock, and
 * head_start_finish stores the outcome if the entry is still there and still Pending. Since the
 * lock is free in between, an entry can be taken, evicted or marked stalled while its preparation
 * runs, which is why finishing looks it up again.
 */
#include "app/downloads/seeking/head_start.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;
// Bytes taken off a sealed object's stored size before the ranges are checked against it.
constexpr std::uint64_t kSealTag = 16;
// Serves only to count chunks for the log line; no range is cut to it.
constexpr std::uint64_t kHeadChunkSize = 2'097'152;

}  // namespace

bool HeadStartRegistry::head_start_request(std::string_view cid) {
  const auto now = timers_->now();
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(cid); found != entries_.end()) {
    auto& entry = found->second;
    // The clock is read before the lock is taken, so another thread may have stamped the entry
    // later than `now`; the first test makes such an entry count as fresh instead of giving a
    // negative age.
    const bool old = now > entry.requested_at &&
                     std::chrono::duration_cast<std::chrono::seconds>(now - entry.requested_at) >= kHeadStartRearmAfter;
    if (!entry.stalled && !old) return false;
    entry.stalled = false;
    entry.requested_at = now;
    // A Ready entry keeps its ranges when re-armed, and `preparing` is left alone so that a
    // preparation still running is not claimed a second time.
    if (std::holds_alternative<head_start::Failed>(entry.state)) entry.state = head_start::Pending{};
    return true;
  }
  if (entries_.size() >= kHeadStartsMax) {
    std::vector<std::pair<p2p::Instant, std::string>> candidates;
    for (const auto& [id, entry] : entries_) {
      if (!entry.preparing) candidates.emplace_back(entry.requested_at, id);
    }
    std::sort(candidates.begin(), candidates.end());
    // Eviction stops one below the cap to leave room for the new entry: at 512 entries the oldest
    // candidate goes, 511 remain and the insert makes 512 again.
    for (std::size_t i = 0; i < candidates.size() && entries_.size() > kHeadStartsMax - 1; ++i) {
      entries_.erase(candidates[i].second);
    }
  }
  entries_.emplace(std::string(cid), HeadStartEntry{head_start::Pending{}, now, false, false});
  return true;
}

bool HeadStartRegistry::head_start_contains(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  return entries_.find(cid) != entries_.end();
}

std::optional<HeadStartEntry> HeadStartRegistry::head_start_get(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(cid);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::optional<HeadStartEntry> HeadStartRegistry::head_start_take(std::string_view cid) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(cid);
  if (found == entries_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the node `found` points at.
  auto entry = std::move(found->second);
  entries_.erase(found);
  return entry;
}

bool HeadStartRegistry::mark_head_start_no_complete_source(std::string_view cid) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(cid);
  if (found == entries_.end()) return false;
  // The state is untouched, so a Pending entry can be claimed again. The stall is what lets the
  // next head_start_request re-arm the entry before it is old.
  found->second.preparing = false;
  found->second.stalled = true;
  return true;
}

bool HeadStartRegistry::head_start_clear_stall(std::string_view cid) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(cid);
  if (found == entries_.end()) return false;
  found->second.stalled = false;
  return true;
}

void HeadStartRegistry::note_start_without_complete_source(std::string_view cid) {
  if (mark_head_start_no_complete_source(cid)) {
    spdlog::info("[ARRANQUE] {} sin fuente del completo", truncate_utf8(cid, 16));
  }
}

bool HeadStartRegistry::head_start_begin_preparation(std::string_view cid) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(cid);
  if (found == entries_.end() || found->second.preparing ||
      !std::holds_alternative<head_start::Pending>(found->second.state)) {
    return false;
  }
  // Test and set happen under one lock, so of two callers racing for the same entry only one gets
  // true.
  found->second.preparing = true;
  return true;
}

std::optional<HeadStartState> HeadStartRegistry::head_start_finish(std::string_view cid, HeadStartState outcome) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(cid);
  if (found == entries_.end()) return std::nullopt;
  auto& entry = found->second;
  // Cleared before the checks below, so that a Pending outcome stores nothing yet still frees the
  // entry for a later attempt.
  entry.preparing = false;
  if (!std::holds_alternative<head_start::Pending>(entry.state) ||
      std::holds_alternative<head_start::Pending>(outcome)) {
    return std::nullopt;
  }
  entry.state = std::move(outcome);
  return entry.state;
}

std::size_t HeadStartRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<std::uint64_t> chunks_of_ranges(const std::vector<ByteRange>& ranges, std::uint64_t chunk_size) {
  std::vector<std::uint64_t> chunks;
  for (const auto& [start, end] : ranges) {
    // An empty range touches no chunk, and an `end` of 0 would wrap in `end - 1`.
    if (end <= start) continue;
    // `end` is exclusive, so the last chunk is that of byte `end - 1`: with chunks of 100 bytes,
    // [50, 200) gives 0 and 1, not 2.
    for (std::uint64_t c = start / chunk_size; c <= (end - 1) / chunk_size; ++c) chunks.push_back(c);
  }
  std::sort(chunks.begin(), chunks.end());
  chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
  return chunks;
}

// Pending here means "ask again later" (no layout and no remembered failure, or a total size not
// known yet), while Failed carries the reason that gets logged.
HeadStartState head_start_outcome(const std::optional<core::HlsLayout>& layout,
                                  const std::optional<std::string>& layout_failure,
                                  std::optional<std::uint64_t> partial_total_size, bool sealed) {
  if (!layout) {
    if (layout_failure) return head_start::Failed{*layout_failure};
    return head_start::Pending{};
  }
  auto ranges = core::hls_needed_ranges(*layout);
  // Judged before the first segment's range is appended below, which would make the count 2.
  const bool index_at_front = ranges.size() == 1 && ranges[0].first == 0;
  if (layout->segment_ranges.empty() || layout->segment_ranges[0].second <= layout->segment_ranges[0].first) {
    return head_start::Failed{"el layout no trae segmentos"};
  }
  ranges.push_back(layout->segment_ranges[0]);
  if (!partial_total_size) return head_start::Pending{};
  // Ranges are checked against the size without the tag: a sealed object of 1016 bytes gives 1000,
  // so a range may end at 1000 but not at 1001. Sizes up to 16 give 0 instead of wrapping.
  const std::uint64_t size =
      sealed ? (*partial_total_size > kSealTag ? *partial_total_size - kSealTag : 0) : *partial_total_size;
  for (const auto& [start, end] : ranges) {
    if (end > size) return head_start::Failed{fmt::format("el arranque [{}, {}) se sale del objeto ({} B)", start, end, size)};
  }
  return head_start::Ready{std::move(ranges), index_at_front};
}

bool spawn_head_start_preparation(std::shared_ptr<HeadStartRegistry> registry, HeadStartHost host, std::string cid,
                                  const std::function<void(p2p::BoxFuture<void>)>& spawn) {
  // Claimed before spawning, so that a second call made while the task is still queued returns
  // false.
  if (!registry->head_start_begin_preparation(cid)) return false;
  spawn(p2p::boxed(prepare_head_start(std::move(registry), std::move(host), std::move(cid))));
  return true;
}

p2p::Task<void> prepare_head_start(std::shared_ptr<HeadStartRegistry> registry, HeadStartHost host, std::string cid) {
  auto asking = host.derive_hls_layout(cid);
  auto layout = co_await std::move(asking);
  // A failure reason is asked for only without a layout, and the sealed question only with one.
  auto outcome = head_start_outcome(layout, layout ? std::nullopt : host.layout_failure(cid),
                                    host.partial_total_size(cid), layout && host.sealed(cid));
  auto stored = registry->head_start_finish(cid, std::move(outcome));
  // Nothing was stored, so there is no change of state to log.
  if (!stored) co_return;
  if (auto* ready = std::get_if<head_start::Ready>(&*stored)) {
    spdlog::info("[ARRANQUE] {} índice {}: init + {} {} = {} trozos", truncate_utf8(cid, 16),
                 ready->index_at_front ? "delante" : "al final", 1, "segmento",
                 chunks_of_ranges(ready->ranges, kHeadChunkSize).size());
  } else if (auto* failed = std::get_if<head_start::Failed>(&*stored)) {
    spdlog::info("[ARRANQUE] {} no montable ({})", truncate_utf8(cid, 16), failed->reason);
  }
}

}  // namespace corvetail::app::downloads
