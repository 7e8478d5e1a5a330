/*
 * Turns the provider sets a running lookup hands over into single reports for its listener, with
 * the lookup's `known` set as the memory that carries over from one call to the next.
 */
#include "app/swarm_task/discovery/kad_download_lookups.hpp"

namespace corvetail::app::swarm_task {

bool deliver_providers(DownloadProviderLookup& lookup, const std::set<p2p::PeerId>& found, const p2p::PeerId& local,
                       p2p::Instant now) {
  for (const auto& provider : found) {
    // The insert both tests and records, so a provider named again in a later batch is skipped.
    if (provider == local || !lookup.known.insert(provider).second) continue;
    const ProviderFound report{lookup.search, provider, now - lookup.started};
    if (!lookup.listener.try_send(report)) return false;
  }
  return true;
}

void report_provider_lookup_finished(DownloadProviderLookup& lookup, const p2p::kad::QueryStats& stats, bool failed,
                                     p2p::Instant now) {
  (void)lookup.listener.try_send(
      ProviderSearchEnded{lookup.search, failed, stats.requests, stats.success, stats.failure, now - lookup.started});
}

}  // namespace corvetail::app::swarm_task
