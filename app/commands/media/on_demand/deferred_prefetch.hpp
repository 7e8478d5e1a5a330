#pragma once
// Prefetches that wait for the node to be idle. A prefetch asked while the user plays or
// touches media goes into the deferred map (a later one for the same object replaces it) and
// one worker, started by the first deferral and running for the life of the process, works the
// map off: every 3 s, when the user is not busy, it drops entries queued 900 s ago or more and
// takes at most 2, which it requests unless they are on disk or parked meanwhile (a video's
// start is asked of the background lane unless it is already in its partial download).
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/media/on_demand/media_fetch_context.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

inline constexpr std::int32_t kDeferredPrefetch = 0;
inline constexpr std::int32_t kDeferredHeadStart = 2;
inline constexpr auto kDeferredPass = std::chrono::seconds(3);
inline constexpr auto kDeferredLife = std::chrono::seconds(900);
inline constexpr std::size_t kDeferredPerPass = 2;

/// Records the entry and starts the worker when none runs.
void defer_prefetch(const MediaFetchContext& context, std::int32_t kind, const std::string& cid,
                    std::optional<p2p::PeerId> hint);

/// Never ends.
p2p::Task<void> run_deferred_prefetch_worker(MediaFetchContext context);

}  // namespace corvetail::app
