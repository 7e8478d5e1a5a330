/*
 * Turns the ledger's overdue sources into echo requests on the network task's queue, remembering
 * when each ask was accepted so that a source is not asked again too soon.
 */
#include "app/downloads/background/overdue_probes.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {

std::vector<p2p::PeerId> OverdueProbes::probe(const DownloadJob& job, const ChunkLedger& ledger,
                                              SwarmCommandSender swarm, p2p::Instant now) {
  // Old entries leave first, so mere presence in the map means "asked too recently": a source
  // asked at 0 s is skipped at 29 s and asked again at 30 s.
  std::erase_if(asked_, [now](const auto& item) { return now - item.second >= kOverdueProbeEvery; });
  std::vector<p2p::PeerId> probed;
  for (const auto& source : ledger.ledger_overdue_sources(job.cid, now)) {
    if (asked_.contains(source)) continue;
    // A full queue drops the ask; the next tick asks again.
    if (!swarm.try_send(SwarmCommand{command::ProbeConnection{source}})) continue;
    asked_.emplace(source, now);
    probed.push_back(source);
    spdlog::info("[MEDIA-SWARM] {} trozo(s) de {} fuera de plazo: se pide un eco a sus conexiones",
                 swarm_task::truncate_utf8(job.cid, 16), core::peer_short(source));
  }
  return probed;
}

}  // namespace corvetail::app::downloads
