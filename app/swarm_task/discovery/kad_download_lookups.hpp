#pragma once
// What a download's provider search hears from a running lookup: each provider once, the node
// itself never, and one end report with the lookup's counts and the time it took. The listener
// is a queue the network task never waits on; a closed one tells that nobody listens any more.
#include "app/swarm_task/connections/peer_state.hpp"
#include "p2p/protocols/kad/query.hpp"

namespace corvetail::app::swarm_task {

/// Passes on every provider in `found` that is neither `local` nor already passed on; false
/// when a send found the listener gone (the caller then drops the lookup).
bool deliver_providers(DownloadProviderLookup& lookup, const std::set<p2p::PeerId>& found, const p2p::PeerId& local,
                       p2p::Instant now);

/// Sends the end report; a listener that is gone is ignored.
void report_provider_lookup_finished(DownloadProviderLookup& lookup, const p2p::kad::QueryStats& stats, bool failed,
                                     p2p::Instant now);

}  // namespace corvetail::app::swarm_task
