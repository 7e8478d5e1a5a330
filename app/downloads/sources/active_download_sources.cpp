/*
 * Feeds an active download with peers from the source hub and decides when to ask the hub for
 * more. New providers are filtered against what the job already knows, then registered through its
 * probe as candidates. The search decision rests on two times kept in the job, the last search and
 * the last progress, which it also updates.
 */
#include "app/downloads/sources/active_download_sources.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/download_parts.hpp"
#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {
namespace {

/// Whole seconds from `since` to `now`; 0 when `since` lies ahead.
std::int64_t whole_seconds(p2p::Instant since, p2p::Instant now) {
  if (since >= now) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

}  // namespace

std::vector<p2p::PeerId> filter_new_providers(const std::vector<p2p::PeerId>& providers, const p2p::PeerId& own,
                                              const DownloadJob& job) {
  std::vector<p2p::PeerId> kept;
  for (const auto& peer : providers) {
    // Refusing peers are dropped here so that a new announcement of them does not make them
    // candidates again.
    if (peer == own || job.refused.contains(peer)) continue;
    if (std::find(job.sources.begin(), job.sources.end(), peer) != job.sources.end()) continue;
    kept.push_back(peer);
  }
  return kept;
}

std::size_t add_dht_providers_to_download(DownloadJob& job, const AppState& state, const p2p::PeerId& own,
                                          std::string_view lane_label) {
  const auto providers = state.downloads->source_hub->sources_since(job.cid, job.provider_cursor);
  const auto kept = filter_new_providers(providers, own, job);
  if (kept.empty()) return 0;
  const auto registered = register_candidate_sources(job.probe, state, job.cid, kept, job.total_size);
  if (registered.empty()) return 0;
  spdlog::info("[FUENTES] {} +{} proveedor(es) DHT a la descarga activa ({}): {} — META antes de pedirles trozos",
               swarm_task::truncate_utf8(job.cid, 16), registered.size(), lane_label,
               fmt::join(format_peer_list(registered), ", "));
  // Counts what the registration accepted, which can be fewer than the filter kept.
  return registered.size();
}

bool maybe_research(DownloadJob& job, const AppState& state, bool background) {
  auto& parts = *state.downloads;
  // A reply in the ledger counts as progress and only moves the time forward. This happens even
  // when no search follows, so later passes see it too.
  if (auto replied = parts.ledger->ledger_last_reply_at(job.cid); replied && *replied > job.last_progress_at) {
    job.last_progress_at = *replied;
  }
  const auto now = state.timers->now();
  const bool unmetered = !parts.lanes.network_cost->metered();
  if (whole_seconds(job.last_search_at, now) < kResearchEvery.count()) return false;
  // On a metered network, with the last search 70 s ago and progress 20 s ago, this returns false.
  // `last_search_at` stays untouched, so the search can start as soon as the silence reaches 30 s.
  if (!unmetered && whole_seconds(job.last_progress_at, now) < kResearchAfterSilence.count()) return false;
  // Noted whatever the hub answers, as its result is dropped: the next request waits another 60 s.
  job.last_search_at = now;
  (void)parts.source_hub->start_search(job.cid, background, kWatchMinInterval);
  return true;
}

}  // namespace corvetail::app::downloads
