#pragma once
// What an active download takes from the source hub on each pass of its lane: the providers
// found since its last look become probe candidates (a META answer comes before any chunk is
// asked of them), and a download that has gone quiet starts a new provider search.
#include <string_view>

#include "app/downloads/preparation/download_job.hpp"
#include "app/state/state.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kResearchEvery = std::chrono::seconds(60);
inline constexpr auto kResearchAfterSilence = std::chrono::seconds(30);

/// `providers` in order without the node's own peer, the job's sources and its refusing peers.
std::vector<p2p::PeerId> filter_new_providers(const std::vector<p2p::PeerId>& providers, const p2p::PeerId& own,
                                              const DownloadJob& job);

/// Registers the providers added since the job's cursor as candidates; the number registered.
std::size_t add_dht_providers_to_download(DownloadJob& job, const AppState& state, const p2p::PeerId& own,
                                          std::string_view lane_label);

/// At most every 60 s, and on a metered network only after 30 s without progress, a new search.
/// True when it asked the hub for one.
bool maybe_research(DownloadJob& job, const AppState& state, bool background);

}  // namespace corvetail::app::downloads
