/*
 * Waits for interval ticks and passes each tick's instant to both the buffer and the ledger, so
 * one sweep judges all ages against the same time.
 */
#include "app/downloads/sweep/download_sweep.hpp"

#include <spdlog/spdlog.h>

#include "p2p/core/interval.hpp"

namespace corvetail::app::downloads {

void sweep_downloads_once(RangeBuffer& buffer, ChunkLedger& ledger, p2p::Instant now) {
  for (const auto& line : buffer.range_buffer_expire(now)) spdlog::info("{}", line);
  const auto report = ledger.ledger_source_report(now);
  // Orphans and requests still on the wire are logged as warnings, the rest as information.
  for (const auto* lines : {&report.orphans, &report.still_on_wire}) {
    for (const auto& line : *lines) spdlog::warn("{}", line);
  }
  for (const auto* lines : {&report.mute, &report.dropped_late, &report.rows}) {
    for (const auto& line : *lines) spdlog::info("{}", line);
  }
}

p2p::Task<void> run_download_sweep(std::shared_ptr<p2p::TimerSource> timers, std::shared_ptr<RangeBuffer> buffer,
                                   std::shared_ptr<ChunkLedger> ledger) {
  // The first tick comes one full period after the start, not at once.
  auto interval = std::make_shared<p2p::Interval>(timers, timers->now() + kDownloadSweepEvery, kDownloadSweepEvery);
  for (;;) {
    auto ticking = p2p::make_future<p2p::Instant>([interval](p2p::Context& cx) { return interval->poll_tick(cx); });
    const auto now = co_await std::move(ticking);
    sweep_downloads_once(*buffer, *ledger, now);
  }
}

}  // namespace corvetail::app::downloads
