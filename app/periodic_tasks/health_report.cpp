/*
 * Counts the reachable holders of each media content id, records them in the health table and
 * requests pins for ids with too few. `health_report_task` runs sweeps one after another, so its
 * own sweeps never overlap. Within a sweep the lookups of a batch run side by side while batches
 * follow each other, and pins are chosen only once the last batch is in the table.
 */
#include "app/periodic_tasks/health_report.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <utility>

#include "p2p/core/futures_unordered.hpp"

namespace corvetail::app {
namespace {

using Lookup = std::pair<std::string, std::set<p2p::PeerId>>;

/// The providers of every content id of the batch, looked up side by side.
p2p::Task<std::map<std::string, std::set<p2p::PeerId>>> look_up_batch(
    std::function<p2p::BoxFuture<std::set<p2p::PeerId>>(std::string cid)> find_providers,
    std::vector<std::string> batch) {
  p2p::FuturesUnordered<Lookup> lookups;
  for (auto& cid : batch) {
    // Each result carries its id, because lookups may end in another order than they were pushed.
    lookups.push(p2p::map_future(find_providers(cid), [cid](std::set<p2p::PeerId> providers) {
      return Lookup{cid, std::move(providers)};
    }));
  }
  std::map<std::string, std::set<p2p::PeerId>> found;
  for (;;) {
    // Borrows `lookups` by reference, which holds because the future is awaited at once, while the
    // set lives in this coroutine's frame.
    auto next_lookup =
        p2p::make_future<std::optional<Lookup>>([&lookups](p2p::Context& cx) { return lookups.poll_next(cx); });
    auto next = co_await std::move(next_lookup);
    if (!next) break;
    found.insert(std::move(*next));
  }
  co_return found;
}

/// Holders are the providers reachable now; those among the digest peers are not counted.
MediaHealth health_of(const std::set<p2p::PeerId>& providers, const std::set<p2p::PeerId>& connected,
                      const std::set<p2p::PeerId>& digest_peers, const std::optional<p2p::PeerId>& own,
                      std::int64_t measured_at) {
  MediaHealth health;
  health.measured_at = measured_at;
  for (const auto& provider : providers) {
    // The own peer counts as reachable without being in `connected`. When `own` is none, the
    // connected set alone decides.
    if (provider != own && !connected.contains(provider)) continue;  // not reachable now
    health.holders.push_back(provider.to_base58());
    // A digest peer is still listed: three reachable holders, one of them a digest peer, give
    // three names and a count of 2.
    if (!digest_peers.contains(provider)) ++health.holder_count;
  }
  return health;
}

// Reads the whole table, so an entry left from an earlier sweep can lead to a pin as well.
std::vector<core::PinRequest> at_risk(const MediaHealthTable& table) {
  std::vector<core::PinRequest> pins;
  for (const auto& [cid, health] : table.snapshot()) {
    if (health.holder_count < kHealthAtRiskBelow) pins.push_back({cid, static_cast<std::uint32_t>(health.holder_count)});
  }
  return pins;
}

}  // namespace

p2p::Task<void> health_report_sweep(HealthReportParts parts) {
  auto asking = parts.connected_peers();
  const auto connected_list = co_await std::move(asking);
  const std::set<p2p::PeerId> connected(connected_list.begin(), connected_list.end());
  auto listing = parts.media_cids();
  const auto cids = co_await std::move(listing);
  // Ends without an event or pins, even if the table still holds entries at risk.
  if (cids.empty()) co_return;

  const std::int64_t measured_at = parts.now_seconds();
  std::size_t updated = 0;
  for (std::size_t first = 0; first < cids.size(); first += kHealthBatch) {
    const auto last = std::min(cids.size(), first + kHealthBatch);
    auto looking = look_up_batch(parts.find_providers, {cids.begin() + first, cids.begin() + last});
    const auto providers = co_await std::move(looking);
    // Taken anew for each batch, whereas the connected peers stay those of the sweep's start.
    const auto digest_list = parts.digest_peers->snapshot();
    const std::set<p2p::PeerId> digest(digest_list.begin(), digest_list.end());
    parts.health->update([&](std::map<std::string, MediaHealth>& entries) {
      for (auto i = first; i < last; ++i) {
        const auto found = providers.find(cids[i]);
        const auto none = std::set<p2p::PeerId>{};
        // An id without a lookup result is overwritten with zero holders; it does not keep its
        // older count.
        entries[cids[i]] = health_of(found == providers.end() ? none : found->second, connected, digest,
                                     parts.own_peer, measured_at);
        ++updated;
      }
    });
    auto pause = parts.timers->sleep(kHealthBatchPause);
    co_await std::move(pause);
  }
  spdlog::info("[HEALTH] Updated health for {} CIDs (connected peers: {})", updated, connected.size());
  if (parts.emit) parts.emit("health-updated", "null");

  auto pins = at_risk(*parts.health);
  if (pins.empty()) co_return;
  spdlog::info("[SMART-PIN] Found {} at-risk CIDs, notifying nerves", pins.size());
  auto queued = parts.smart_pin(std::move(pins));
  co_await std::move(queued);
}

p2p::Task<void> health_report_task(HealthReportParts parts) {
  auto first = parts.timers->sleep(kHealthFirstSweep);
  co_await std::move(first);
  for (;;) {
    auto sweep = health_report_sweep(parts);
    co_await std::move(sweep);
    // Starts when the sweep has ended, so sweeps begin one period plus one sweep's length apart.
    auto period = parts.timers->sleep(kHealthPeriod);
    co_await std::move(period);
  }
}

}  // namespace corvetail::app
