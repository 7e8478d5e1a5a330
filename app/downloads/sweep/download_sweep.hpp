#pragma once
// The "download_sweep_task" slot: every 10 s (missed ticks are not made up) the range buffer
// drops its expired pieces and the chunk ledger runs its sweeps (expired requests, mute sources,
// late chunks) and reports its sources; each line goes to the log.
#include <memory>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/seeking/range_buffer.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kDownloadSweepEvery = std::chrono::seconds(10);

/// One tick's work.
void sweep_downloads_once(RangeBuffer& buffer, ChunkLedger& ledger, p2p::Instant now);

p2p::Task<void> run_download_sweep(std::shared_ptr<p2p::TimerSource> timers, std::shared_ptr<RangeBuffer> buffer,
                                   std::shared_ptr<ChunkLedger> ledger);

}  // namespace corvetail::app::downloads
