/*
 * Empties the probe channel without waiting, folding each report into the job until none is left;
 * a verdict with no branch here is consumed and dropped.
 */
#include "app/downloads/jobs/probe_results.hpp"

#include <algorithm>

namespace corvetail::app::downloads {

void take_probe_results(DownloadJob& job) {
  while (auto report = job.probe.probe_rx.try_recv()) {
    const auto& peer = report->peer;
    const bool lethe = report->verdict == ProbeVerdict::ConfirmedLethe;
    if (report->verdict == ProbeVerdict::Confirmed || lethe) {
      // A peer confirmed twice is listed once and keeps its place.
      if (std::find(job.sources.begin(), job.sources.end(), peer) == job.sources.end()) job.sources.push_back(peer);
      if (lethe) job.lethe_peers.insert(peer);
      if (job.confirmed) job.confirmed->confirm_source(job.cid, peer, lethe);
    } else if (report->verdict == ProbeVerdict::Refused) {
      job.refused.insert(peer);
    }
  }
}

}  // namespace corvetail::app::downloads
