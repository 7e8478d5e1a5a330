/*
 * Runs a sync pass as a list of jobs, one per prefix and source: start_query spawns a task for
 * each query of a batch, then take_listing handles the answers one after another in job order.
 * Because only the pass's own coroutine touches the counters, they need no lock. They last for one
 * pass, so an id still lacking at the next pass is handed to the ingest again. The loop and the
 * one-off pass only add the waiting around it.
 */
#include "app/downloads/lethe/lethe_sync.hpp"

#include <spdlog/spdlog.h>

#include <set>

#include "app/downloads/lethe/ingest_queue_send.hpp"
#include "core/store/lethe_fragments.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app::downloads {
namespace {

using Listing = Result<std::vector<std::string>>;

// One query to make. Two prefixes and three sources give six jobs, run as a batch of four and a
// batch of two.
struct SyncJob {
  SyncSource source;
  std::string prefix;
};

// total_reported counts ids as listed, repeats included; seen holds each non-empty id once,
// whether or not the store has it. If two peers report the same 10 ids and the node holds 4 of
// them, total_reported is 20, seen has 10 and enqueued is 6. A failed listing adds to errors; a
// query that ended without an answer does not.
struct SyncCounters {
  std::uint64_t enqueued = 0;
  std::uint64_t total_reported = 0;
  std::uint64_t errors = 0;
  std::set<std::string, std::less<>> seen;
};

/// The job's query as a task of its own; its answer arrives on the receiver, which reads as
/// none when the task ended without one.
p2p::OneshotReceiver<Listing> start_query(const LetheSyncParts& parts, const SyncJob& job, std::uint8_t bits) {
  auto [reply, answer] = p2p::oneshot<Listing>();
  auto asking = parts.query(job.source.peer, job.prefix, bits);
  // The query and the reply end both move into the spawned future, because this function returns
  // before the query is done.
  parts.spawn(p2p::make_future<void>([asking = std::move(asking), reply = std::move(reply)](p2p::Context& cx) mutable
                                     -> p2p::Poll<void> {
    auto polled = asking->poll(cx);
    if (polled.is_pending()) return p2p::pending;
    reply.send(polled.take());
    return p2p::ready;
  }));
  return std::move(answer);
}

// The references point into the caller's frame, so the caller must await this task to its end
// before its job, parts or counters go, as the pass does.
p2p::Task<void> take_listing(LetheSyncParts& parts, const SyncJob& job, Listing listing, SyncCounters& counters) {
  const auto peer_text = job.source.peer.to_base58();
  if (!listing) {
    ++counters.errors;
    spdlog::debug("[LETHE-SYNC] {} {} query failed: {}", job.source.label, peer_text, listing.error().message);
    co_return;
  }
  spdlog::debug("[LETHE-SYNC] {} {} prefix='{}' returned {} CIDs", job.source.label, peer_text, job.prefix,
                listing->size());
  counters.total_reported += listing->size();
  for (auto& cid : *listing) {
    // The id is marked as seen before the store is asked, so a repeat from another source costs no
    // second lookup.
    if (cid.empty() || !counters.seen.insert(cid).second) continue;
    if (core::has_lethe_fragment(*parts.store, cid)) continue;
    // This waits while the ingest queue is full, which also holds back the rest of the batch and
    // the start of the next one.
    auto sending = send_to_ingest(parts.ingest, IngestRequest{job.source.peer, std::nullopt, cid, std::nullopt});
    if (!co_await std::move(sending)) co_return;  // the ingest is gone: the rest of this list too
    ++counters.enqueued;
  }
}

// Prefixes a, b and sources S, T give a/S, a/T, b/S, b/T. Listings are read in this order and not
// as they arrive, so it also decides which source an id is credited to.
std::vector<SyncJob> sync_jobs(const std::vector<std::string>& prefixes, const std::vector<SyncSource>& sources) {
  std::vector<SyncJob> jobs;
  for (const auto& prefix : prefixes) {
    for (const auto& source : sources) jobs.push_back({source, prefix});
  }
  return jobs;
}

}  // namespace

std::vector<SyncSource> lethe_sync_sources(const std::vector<p2p::PeerId>& nerves,
                                           const swarm_task::LetheRegistry& registry, const p2p::PeerId& own) {
  std::vector<SyncSource> sources;
  // Starting the set with the own id lets the test for repeats keep this node out of both loops.
  std::set<p2p::PeerId> listed{own};
  for (const auto& nerve : nerves) {
    if (listed.insert(nerve).second) sources.push_back({"nerve", nerve});
  }
  for (const auto& entry : registry.entries()) {
    if (listed.insert(entry.peer_id).second) sources.push_back({"lethe", entry.peer_id});
  }
  return sources;
}

p2p::Task<SyncPassEnd> run_lethe_sync_pass(LetheSyncParts parts) {
  // Read once per pass: a change of role or shard made while the pass waits for peers counts from
  // the next pass.
  const auto settings = parts.settings->get();
  if (!settings.enabled) co_return SyncPassEnd::RoleOff;
  const auto sources = parts.sources();
  // Checked before the prefixes, so a node that lacks both ends with NoSources and the loop comes
  // back after the short pause.
  if (sources.empty()) {
    spdlog::info("[LETHE-SYNC] skipped: 0 sources (nerve/lethe registry empty)");
    co_return SyncPassEnd::NoSources;
  }
  spdlog::info("[LETHE-SYNC] starting pass with {} source peer(s)", sources.size());
  if (settings.shard_bits > 0 && settings.shard_prefixes.empty()) {
    spdlog::debug("[LETHE-SYNC] skipped: bits>0 but no shard_prefixes configured yet");
    co_return SyncPassEnd::NoPrefixes;
  }
  // With bits at 0 the configured prefixes are ignored and each source gets a single job.
  const auto prefixes = settings.shard_bits > 0 ? settings.shard_prefixes : std::vector<std::string>{""};
  const auto jobs = sync_jobs(prefixes, sources);
  SyncCounters counters;
  for (std::size_t first = 0; first < jobs.size(); first += kLetheSyncBatch) {
    const auto end = std::min(jobs.size(), first + kLetheSyncBatch);
    std::vector<p2p::OneshotReceiver<Listing>> batch;
    // The whole batch is started before the first answer is awaited, so its queries can overlap;
    // batch[i - first] belongs to jobs[i].
    for (auto i = first; i < end; ++i) batch.push_back(start_query(parts, jobs[i], settings.shard_bits));
    for (auto i = first; i < end; ++i) {
      auto waiting = p2p::BoxFuture<std::optional<Listing>>(
          std::make_unique<p2p::OneshotReceiver<Listing>>(std::move(batch[i - first])));
      auto listing = co_await std::move(waiting);
      if (!listing) continue;  // the query's task ended without an answer
      auto taking = take_listing(parts, jobs[i], std::move(*listing), counters);
      co_await std::move(taking);
    }
  }
  spdlog::info("[LETHE-SYNC] pass complete: {} enqueued, {} unique CIDs seen, {} total reported, {} errors",
               counters.enqueued, counters.seen.size(), counters.total_reported, counters.errors);
  co_return SyncPassEnd::Ran;
}

p2p::Task<void> lethe_sync_loop(LetheSyncParts parts) {
  auto first = parts.timers->sleep(kLetheSyncFirstPass);
  co_await std::move(first);
  for (;;) {
    auto pass = run_lethe_sync_pass(parts);
    const auto end = co_await std::move(pass);
    // The pause counts from the end of the pass: one that took 5 minutes puts the two starts 35
    // minutes apart. RoleOff also waits the long pause, and the loop goes on.
    auto pause = parts.timers->sleep(end == SyncPassEnd::NoSources ? kLetheSyncNoSourceRetry : kLetheSyncEvery);
    co_await std::move(pause);
  }
}

p2p::Task<void> lethe_sync_once(LetheSyncParts parts) {
  auto delay = parts.timers->sleep(kLetheSyncOnceDelay);
  co_await std::move(delay);
  auto pass = run_lethe_sync_pass(std::move(parts));
  (void)co_await std::move(pass);
}

}  // namespace corvetail::app::downloads
