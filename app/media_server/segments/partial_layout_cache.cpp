/*
 * Finds the MP4 layout of a video under download, and remembers both layouts and failed attempts.
 * get_partial_layout looks in the cache, takes the CID's mutex, looks again and only then lets
 * compute_under_lock consult the memo and run compute_layout. A layout replaces the memo; missing
 * bytes or a failure are written to it, and missing bytes are also passed to the seek router. The
 * three tables have a mutex each, held just for the table access, so a slow computation holds up
 * callers for the same CID alone.
 */
#include "app/media_server/segments/partial_layout_cache.hpp"

#include <spdlog/spdlog.h>

#include "core/store/media_keys.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

std::shared_ptr<const Mp4Layout> PartialLayoutCache::layout_cache_get(std::string_view cid) const {
  std::lock_guard lock(cache_mutex_);
  const auto found = cache_.find(cid);
  return found == cache_.end() ? nullptr : found->second;
}

void PartialLayoutCache::layout_cache_put(const std::string& cid, std::shared_ptr<const Mp4Layout> layout) {
  std::lock_guard lock(cache_mutex_);
  // A full table is emptied whole instead of evicting one entry. Layouts already handed out stay
  // alive through their shared pointers.
  if (cache_.size() >= kLayoutCacheCap) cache_.clear();
  cache_[cid] = std::move(layout);
}

std::size_t PartialLayoutCache::cached_count() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

std::shared_ptr<std::mutex> PartialLayoutCache::layout_lock_for(const std::string& cid) {
  std::lock_guard lock(locks_mutex_);
  // A use count of 1 means that only the table holds the mutex, so nobody has it locked or waits
  // for it. New copies are made only here, under locks_mutex_, so the count cannot rise during the
  // sweep. Dropping a mutex still in use would let a second computation start for the same CID.
  if (locks_.size() > kLayoutMemoCap) std::erase_if(locks_, [](const auto& held) { return held.second.use_count() == 1; });
  auto& slot = locks_[cid];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::optional<LayoutMemo> PartialLayoutCache::memo(std::string_view cid) const {
  std::lock_guard lock(memo_mutex_);
  const auto found = memos_.find(cid);
  if (found == memos_.end()) return std::nullopt;
  return found->second;
}

void PartialLayoutCache::forget_memo(std::string_view cid) {
  std::lock_guard lock(memo_mutex_);
  if (const auto found = memos_.find(cid); found != memos_.end()) memos_.erase(found);
}

bool PartialLayoutCache::memo_changed(const std::string& cid, LayoutMemo memo, p2p::Instant now) {
  std::lock_guard lock(memo_mutex_);
  // Due retries go before the comparison below, so a failure that repeats after its 600 s finds no
  // old entry, counts as a change and is logged again.
  std::erase_if(memos_, [&](const auto& entry) {
    const auto* retry = std::get_if<LayoutMemo::Retry>(&entry.second.state);
    return retry != nullptr && retry->retry_at <= now;
  });
  if (memos_.size() > kLayoutMemoCap) memos_.clear();
  bool changed = true;
  // Two memos are the same state when the sealed flag and the variant alternative match and, for
  // Waiting, the ranges too. Waiting for [0, 100) and then for [0, 200) is a change; two Retry
  // memos are not, even with different messages.
  if (const auto old = memos_.find(cid); old != memos_.end() && old->second.sealed == memo.sealed &&
                                         old->second.state.index() == memo.state.index()) {
    const auto* before = std::get_if<LayoutMemo::Waiting>(&old->second.state);
    const auto* after = std::get_if<LayoutMemo::Waiting>(&memo.state);
    changed = before != nullptr && before->ranges != after->ranges;
  }
  memos_[cid] = std::move(memo);
  return changed;
}

std::optional<std::string> media_key_of(core::SqliteStore& store, std::string_view cid) {
  const auto row = core::get_media_key(store, cid);
  // The lookup result is optional twice over; an empty outer or inner value and scheme 0 all lead
  // to no key, and callers then treat the video as unsealed.
  if (!row || !*row || (*row)->scheme == 0) return std::nullopt;
  return (*row)->key_hex;
}

namespace {

// Unless the router already holds the ranges from a recent request, asks it for them.
void poke_seek_router(PartialDownloadView& router, std::string_view cid, const std::vector<PlainRange>& ranges,
                      bool changed, p2p::Instant now) {
  // New ranges go to the router at once; unchanged ones are sent again only when it no longer has
  // recent ranges for the CID.
  if (!changed && router.seek_router_has_recent_ranges(cid)) return;
  router.seek_router_want_ranges(cid, ranges, now);
}

void log_waiting(std::string_view cid, const NeedBytes& need) {
  const auto short_cid = utf8_first_chars(cid, 16);
  switch (need.reason) {
    case NeedBytes::Reason::BoxHeader:
      spdlog::info("[HLS-SERVER] Layout de {}: buscando el índice — la cabecera de caja en [{}, {}) aún no está descargada",
                   short_cid, need.ranges.front().first, need.ranges.front().second);
      break;
    case NeedBytes::Reason::FrontIndex:
      spdlog::info("[HLS-SERVER] Layout de {}: índice delante en [0, {}) — esperando esos bytes", short_cid, need.index_end);
      break;
    case NeedBytes::Reason::EndIndex:
      spdlog::info("[HLS-SERVER] Layout de {}: índice al final en [{}, {}) — esperando esos bytes", short_cid,
                   need.index_start, need.index_end);
      break;
  }
}

// Steps 6 to 8 with the CID's permit held: the memo, then one computation.
std::optional<PartialLayout> compute_under_lock(const HlsSegmentsContext& context, const std::string& cid,
                                                const std::optional<std::string>& key, const ByteAvailability& available,
                                                const std::filesystem::path& part_path) {
  PartialLayoutCache& cache = *context.layouts;
  PartialDownloadView& router = *context.downloads;
  const bool sealed = key.has_value();
  const p2p::Instant now = context.clock->now();
  // A memo made under the other sealed state is ignored, since the key takes part in the
  // computation.
  if (const auto memo = cache.memo(cid); memo && memo->sealed == sealed) {
    if (const auto* waiting = std::get_if<LayoutMemo::Waiting>(&memo->state)) {
      // While one remembered range still has a gap, the file is not parsed again. Once none is
      // missing, control falls through to a new computation, which may then ask for further
      // ranges.
      if (!available.missing(waiting->ranges).empty()) {
        poke_seek_router(router, cid, waiting->ranges, false, now);
        return std::nullopt;
      }
    } else if (std::get<LayoutMemo::Retry>(memo->state).retry_at > now) {
      return std::nullopt;
    }
  }
  LayoutOutcome outcome;
  try {
    outcome = compute_layout(part_path, key, available, *context.store, cid);
  } catch (const std::exception&) {
    // An exception becomes an ordinary failure, so it is put in the memo and waits out the retry
    // delay instead of being repeated on the next request.
    outcome = LayoutFailed{"la derivación del layout se interrumpió", false};
  }
  const auto short_cid = utf8_first_chars(cid, 16);
  // Shared ending of both successes. The cache is filled before the CID's mutex is released, so
  // callers waiting on it find the layout at their second look. The memo and the router's ranges
  // served only to obtain the index, so both are dropped.
  const auto keep = [&](Mp4Layout layout) {
    auto shared = std::make_shared<const Mp4Layout>(std::move(layout));
    cache.layout_cache_put(cid, shared);
    cache.forget_memo(cid);
    router.seek_router_forget(cid);
    return PartialLayout{key, std::move(shared)};
  };
  if (auto* front = std::get_if<IndexAtFront>(&outcome)) {
    spdlog::info("[HLS-SERVER] Layout de {}: índice delante, layout listo", short_cid);
    return keep(std::move(front->layout));
  }
  if (auto* end = std::get_if<IndexAtEnd>(&outcome)) {
    spdlog::info("[HLS-SERVER] Layout de {}: layout partido listo — ftyp + índice al final en [{}, {}), init validado "
                 "contra el manifiesto",
                 short_cid, end->index_start, end->index_end);
    return keep(std::move(end->layout));
  }
  if (auto* need = std::get_if<NeedBytes>(&outcome)) {
    // The memo is stored before the router is asked, and its answer decides two things: whether
    // the router is asked regardless of recent ranges, and whether a line is logged.
    const bool changed = cache.memo_changed(cid, LayoutMemo{sealed, LayoutMemo::Waiting{need->ranges}}, now);
    poke_seek_router(router, cid, need->ranges, changed, now);
    if (changed) log_waiting(cid, *need);
    return std::nullopt;
  }
  if (auto* failure = std::get_if<LayoutFailed>(&outcome)) {
    // A failure is not cured by fetching the ranges asked for earlier, so the router drops them.
    router.seek_router_forget(cid);
    const bool changed =
        cache.memo_changed(cid, LayoutMemo{sealed, LayoutMemo::Retry{failure->message, now + kLayoutRetryAfter}}, now);
    if (changed && failure->init_mismatch) {
      spdlog::warn("[HLS-SERVER] Layout de {}: {} — no se cachea (reintento en {} min)", short_cid, failure->message, 10);
    } else if (changed) {
      spdlog::info("[HLS-SERVER] Layout de {} no montable: {} (reintento en {} min)", short_cid, failure->message, 10);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PartialLayout> get_partial_layout(const HlsSegmentsContext& context, std::string_view cid) {
  const auto status = context.downloads->partial_status(cid);
  if (!status) return std::nullopt;
  const auto key = media_key_of(*context.store, cid);
  const ByteAvailability available = availability_of(*status, key.has_value());
  // The cache is consulted after the status, so a cached layout is returned only while the
  // download is under way.
  if (auto layout = context.layouts->layout_cache_get(cid)) return PartialLayout{key, std::move(layout)};
  const std::string id(cid);
  // The local shared pointer is declared before the guard and so destroyed after it: the mutex
  // outlives its own unlocking even if the table drops its entry.
  const auto permit = context.layouts->layout_lock_for(id);
  std::lock_guard held(*permit);
  // Second look: another thread may have computed the layout while this one waited for the mutex.
  if (auto layout = context.layouts->layout_cache_get(cid)) return PartialLayout{key, std::move(layout)};
  return compute_under_lock(context, id, key, available, status->part_path);
}

}  // namespace corvetail::app
