#pragma once
// The tasks around the source hub's searches: one search (its turn at a gate, the provider
// lookup, what it finds fed back to the hub), the hub's 5 s ticker, the provider lookup through
// the network task's queue, and a lane's short watch for the first providers of an object.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/downloads/sources/source_hub.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kPermitHeldAtMost = std::chrono::seconds(3);
inline constexpr auto kLongGateWait = std::chrono::seconds(2);
inline constexpr auto kHubTickEvery = std::chrono::seconds(5);
inline constexpr auto kWatchFor = std::chrono::seconds(5);
inline constexpr auto kWatchMinInterval = std::chrono::seconds(60);

/// One search of `cid` as started with (`id`, `generation`): waits for a permit (a background
/// search moves to the interactive gate when promoted), sends the lookup, gives the permit back
/// at the first provider or 3 s later, feeds every provider to the hub and finishes the search
/// when the lookup ends. A stale search ends quietly.
p2p::Task<void> run_source_search(std::shared_ptr<SourceHub> hub, std::string cid, std::uint64_t id,
                                  std::uint64_t generation, bool background);

/// For ever: sleep 5 s, then `tick` (each sleep starts after the tick returned).
p2p::Task<void> run_source_hub_ticker(std::shared_ptr<SourceHub> hub);

/// The hub's provider lookup: offers FindDownloadProviders to the queue without waiting; a
/// refused offer closes the reply channel at once (the search ends without summary), warned.
p2p::Receiver<ProviderSearchReport> request_dht_providers(SwarmCommandSender& commands, const std::string& cid);

/// The line a finished search logs.
std::string format_dht_search_summary(std::string_view cid,
                                      const std::vector<std::pair<p2p::PeerId, p2p::Duration>>& found,
                                      const std::optional<ProviderQuerySummary>& summary, p2p::Duration since_start);
/// `peer_short` of each peer, in order.
std::vector<std::string> format_peer_list(const std::vector<p2p::PeerId>& peers);
/// "<peer_short>@<ms>" joined with ", ".
std::string collect_peer_short_labels(const std::vector<std::pair<p2p::PeerId, p2p::Duration>>& found);

/// What a lane's watch reports: the providers of its first burst, possibly none.
struct ProviderReport {
  std::string cid;
  std::string text;
  std::vector<p2p::PeerId> providers;
};

/// Starts a search (60 s minimum interval), listens at most 5 s and sends one report on `lane`
/// as soon as the first providers arrive (or an empty one at the end).
p2p::Task<void> source_watch_task(std::shared_ptr<SourceHub> hub, std::string cid, std::string text, bool background,
                                  p2p::Sender<ProviderReport> lane);

}  // namespace corvetail::app::downloads
