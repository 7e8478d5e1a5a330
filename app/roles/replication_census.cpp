/*
 * Tracks which nodes hold copies of the watched pieces, in a loop that ticks every 5 s.
 * Confirmations saved in the store are admitted only as unproven claims, at the start and whenever
 * a node enters the registry. Each tick then runs a replication pass over one snapshot of
 * watchlist, disk and nodes, publishes and saves the changes it returns, and asks holders for
 * fresh attestations. The pass memory and the ask times belong to the loop alone, while store
 * access is sent to the blocking pool.
 */
#include "app/roles/replication_census.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/runtime/blocking_pool.hpp"
#include "core/store/store_clock.hpp"
#include "core/store/vault_media_lists.hpp"
#include "p2p/core/interval.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::roles {
namespace {

using namespace std::chrono_literals;

constexpr auto kAttestationRefresh = 240s;
constexpr std::uint32_t kWatchlistRefreshTicks = 60;

std::uint64_t census_unix_now() {
  // A clock set before 1970 gives a negative value, which the cast would turn into a huge one; it
  // is clamped to 0 first.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(core::store_now_seconds(), 0));
}

std::uint64_t census_unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The union of the vault's ids and every watched id, whether or not the piece is flagged own;
// attestation_batches() uses the narrower flag.
std::set<std::string> own_cids(const std::vector<WatchedPiece>& watchlist, const std::vector<std::string>& vault) {
  std::set<std::string> own(vault.begin(), vault.end());
  for (const auto& piece : watchlist) own.insert(piece.cid);
  return own;
}

p2p::BoxFuture<CensusSources> load_census_sources_blocking(core::SqliteStorePtr store) {
  // The store is read on the blocking pool, so the census coroutine waits without holding up its
  // thread.
  return on_blocking_pool<CensusSources>([store] { return load_census_sources(*store, census_unix_now()); }, {});
}

/// A minute of passes, for the progress line.
struct ReportWindow {
  p2p::Instant started;
  std::uint32_t passes = 0;
};

void write_census_report(const ReportWindow& window, const CensusCounters& counters, p2p::Instant now,
                         const std::vector<WatchedPiece>& watchlist, const std::map<std::string, std::uint64_t>& on_disk,
                         const std::map<std::string, std::size_t>& replicas) {
  // At least one second and one pass, so the divisions below cannot be by zero.
  const auto seconds = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - window.started).count(), 1);
  const auto passes = std::max<std::uint32_t>(window.passes, 1);
  std::size_t own_below = 0, own_present = 0, below = 0, none = 0, absent = 0;
  for (const auto& piece : watchlist) {
    const auto disk = on_disk.find(piece.cid);
    // A piece counts as absent when it is not on disk or is incomplete. With size 0 there is
    // nothing to compare with, so presence alone is enough. Absent pieces are skipped before the
    // replica counts, which keeps them out of the backlog figures.
    if (disk == on_disk.end() || (piece.size > 0 && !complete_on_disk(disk->second, piece.size))) {
      ++absent;
      continue;
    }
    const auto counted = replicas.find(piece.cid);
    const auto r = counted == replicas.end() ? 0 : counted->second;
    if (piece.own) ++own_present;
    if (r < kReplicaTarget) {
      ++below;
      if (piece.own) ++own_below;
    }
    if (r == 0) ++none;
  }
  auto per_minute = [seconds](std::uint64_t count) {
    // Scaled by the real length of the window: 30 pushes in 90 s are reported as 20 a minute.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(count) * 60.0 / static_cast<double>(seconds)));
  };
  spdlog::info(
      "[LETHE-FASE0] {}s/{}p | EMPUJE {} ({}/min) · CONFIRMADAS {} ({}/min) | retenidas/pasada: gracia {} cap {} sat {} "
      "| PROPIO bajo obj {}/{} | backlog<obj {} (en 0 nodos {}) | fantasmas {} (fuera del respaldo)",
      seconds, passes, counters.pushes, per_minute(counters.pushes), counters.confirmations,
      per_minute(counters.confirmations), counters.held_by_delay / passes, counters.held_by_cap / passes,
      counters.held_by_failure / passes, own_below, own_present, below, none, absent);
}

// The parameters are references held across suspensions, so the caller must keep them alive until
// the task ends; the census loop awaits it at once.
p2p::Task<void> ask_for_attestations(CensusParts& parts, std::map<CopyPair, p2p::Instant>& asked_at,
                                     const std::vector<WatchedPiece>& watchlist, p2p::Instant now) {
  for (auto& [peer, cids] : attestation_batches(parts.census->copy(), watchlist, asked_at, now)) {
    for (std::size_t at = 0; at < cids.size(); at += kCensusBatchMax) {
      // Cuts a peer's list into slices of at most kCensusBatchMax ids, the last one possibly
      // shorter; an exact multiple yields no empty slice.
      const auto end = std::min(cids.size(), at + kCensusBatchMax);
      auto queued = parts.ask_attestations(peer, std::vector<std::string>(cids.begin() + at, cids.begin() + end));
      co_await std::move(queued);
    }
  }
}

// Entries beyond the watchlist's size mean pieces that left it: their marks go.
void prune_census_marks(CensusMemory& memory, std::map<CopyPair, p2p::Instant>& asked_at,
                        const std::vector<WatchedPiece>& watchlist) {
  const auto n = watchlist.size();
  // A cheap test that spares most passes the sweep. Marks of departed pieces can linger while the
  // maps are small. The maps keyed by node and piece may exceed n with nothing stale: 10 pieces on
  // 3 nodes can make 30 entries, and the sweep then removes none.
  if (memory.pending_since.size() <= n && asked_at.size() <= n && memory.last_scheduled.size() <= n &&
      memory.unproven.size() <= n && memory.asked_on.size() <= n) {
    return;
  }
  std::set<std::string> watched;
  for (const auto& piece : watchlist) watched.insert(piece.cid);
  std::erase_if(memory.pending_since, [&](const auto& entry) { return !watched.contains(entry.first); });
  std::erase_if(memory.last_scheduled, [&](const auto& entry) { return !watched.contains(entry.first); });
  std::erase_if(memory.unproven, [&](const auto& entry) { return !watched.contains(entry.first); });
  std::erase_if(asked_at, [&](const auto& entry) { return !watched.contains(entry.first.second); });
  std::erase_if(memory.asked_on, [&](const auto& entry) { return !watched.contains(entry.first.second); });
}

}  // namespace

CensusSources load_census_sources(core::SqliteStore& store, std::uint64_t unix_now) {
  CensusSources sources;
  // The two reads fail independently: a failed one leaves its list empty and the other is still
  // used.
  if (auto pairs = core::prune_expired_confirmations(store, unix_now, kConfirmationWindowSeconds)) {
    sources.confirmations = std::move(*pairs);
  }
  if (auto vault = core::list_vault_media_cids(store)) sources.vault_cids = std::move(*vault);
  return sources;
}

// Saved pairs go into memory.unproven and never straight into the census, so an old record alone
// does not count as a copy. A pair is skipped if its piece is not ours, its peer id does not
// parse, its node is outside `from`, or the census already has it. A null `from` admits every
// node. Only new insertions are counted, so a second call with the same pairs returns 0.
std::size_t admit_confirmations(const ConfirmedCopies& census, CensusMemory& memory,
                                const std::vector<core::LetheConfirmationPair>& pairs,
                                const std::set<std::string>& own, const std::set<p2p::PeerId>* from) {
  std::size_t added = 0;
  for (const auto& [peer_text, cid] : pairs) {
    if (!own.contains(cid)) continue;
    auto peer = p2p::PeerId::from_str(peer_text);
    if (!peer || (from && !from->contains(*peer)) || census.contains(*peer, cid)) continue;
    if (memory.unproven[cid].insert(*peer).second) ++added;
  }
  return added;
}

std::set<p2p::PeerId> entering_nodes(std::set<p2p::PeerId>& hydrated, const std::vector<p2p::PeerId>& registry) {
  const std::set<p2p::PeerId> present(registry.begin(), registry.end());
  // Forgetting the departed nodes first is what makes a returning one count as entering again.
  // With hydrated {A, B} and registry {B, C}, hydrated becomes {B} and {C} is returned; the caller
  // adds C after loading its confirmations.
  std::erase_if(hydrated, [&](const p2p::PeerId& peer) { return !present.contains(peer); });
  std::set<p2p::PeerId> entering;
  // set_difference needs both ranges sorted alike, which the two std::set guarantee.
  std::set_difference(present.begin(), present.end(), hydrated.begin(), hydrated.end(),
                      std::inserter(entering, entering.end()));
  return entering;
}

void note_confirmed_changes(BackupEvents& events, const std::vector<CensusChange>& changes, p2p::Instant now) {
  for (const auto& change : changes) {
    // Lost copies are left out: only a confirmation is a backup event.
    if (change.confirmed) events.note(change.cid, now);
  }
}

// Changes are applied in the order given, so for a repeated pair the last one decides what the
// store keeps. A failed write is ignored and does not stop the rest.
void persist_census_changes(core::SqliteStore& store, const std::vector<CensusChange>& changes,
                            std::int64_t unix_now) {
  for (const auto& change : changes) {
    const auto peer = change.peer.to_base58();
    if (change.confirmed) {
      (void)core::upsert_lethe_confirmation(store, peer, change.cid, unix_now);
    } else {
      (void)core::delete_lethe_confirmation_pair(store, peer, change.cid);
    }
  }
}

// Groups by node the census pairs of pieces flagged own that are due for a question. It also
// writes asked_at, so calling it is not a mere query: a pair is marked when batched, before
// anything is sent, and a second call at the same instant returns nothing for it.
std::map<p2p::PeerId, std::vector<std::string>> attestation_batches(
    const std::set<CopyPair>& census, const std::vector<WatchedPiece>& watchlist,
    std::map<CopyPair, p2p::Instant>& asked_at, p2p::Instant now) {
  std::set<std::string> own;
  for (const auto& piece : watchlist) {
    if (piece.own) own.insert(piece.cid);
  }
  std::map<p2p::PeerId, std::vector<std::string>> batches;
  for (const auto& pair : census) {
    if (!own.contains(pair.second)) continue;
    auto asked = asked_at.find(pair);
    // A pair asked at 0 s is passed over at 235 s and asked again at 240 s.
    if (asked != asked_at.end() && now - asked->second < kAttestationRefresh) continue;
    batches[pair.first].push_back(pair.second);
    asked_at[pair] = now;
  }
  return batches;
}

p2p::Task<void> run_replication_census(CensusParts parts) {
  CensusMemory memory;
  memory.node_seed = census_node_seed(parts.sources.own_peer);
  // Left empty by the seeding below, so the nodes known at the first tick all count as entering
  // and their confirmations are loaded once more; pairs already unproven are not counted twice.
  std::set<p2p::PeerId> hydrated;
  std::map<CopyPair, p2p::Instant> asked_at;
  {
    // The watchlist must be refreshed before the seeding, which admits only confirmations of
    // watched or vault pieces.
    auto refreshing = refresh_backup_watchlist(parts.sources, parts.cells, parts.timers);
    co_await std::move(refreshing);
    auto loading = load_census_sources_blocking(parts.sources.store);
    const auto loaded = co_await std::move(loading);
    const auto seeded = admit_confirmations(*parts.census, memory, loaded.confirmations,
                                            own_cids(parts.cells.watchlist->copy(), loaded.vault_cids), nullptr);
    if (seeded > 0) {
      spdlog::info("[LETHE-REPL] {} confirmaciones guardadas: cuentan cuando su Lethe vuelva a mostrar la copia",
                   seeded);
    }
  }
  p2p::Interval ticks(parts.timers, parts.timers->now(), 5s);
  std::uint32_t tick = 0;
  ReportWindow window{parts.timers->now()};
  for (;;) {
    auto next_tick = p2p::make_future<p2p::Instant>([&ticks](p2p::Context& cx) { return ticks.poll_tick(cx); });
    co_await std::move(next_tick);
    // 60 ticks of 5 s make a refresh about every 5 minutes. The count is raised before the test,
    // so the first tick does not repeat the refresh just done.
    if (++tick % kWatchlistRefreshTicks == 0) {
      auto refreshing = refresh_backup_watchlist(parts.sources, parts.cells, parts.timers);
      co_await std::move(refreshing);
    }
    // One copy serves the whole iteration, so the pass, the questions, the pruning and the report
    // agree on the same pieces.
    const auto watchlist = parts.cells.watchlist->copy();
    auto on_disk = parts.cells.presence->bytes_on_disk();
    const auto unix_now = census_unix_now();
    const auto known = parts.nodes.read(unix_now);

    const auto entering = entering_nodes(hydrated, known.peer_ids());
    if (!entering.empty()) {
      auto loading = load_census_sources_blocking(parts.sources.store);
      const auto loaded = co_await std::move(loading);
      const auto added = admit_confirmations(*parts.census, memory, loaded.confirmations,
                                             own_cids(watchlist, loaded.vault_cids), &entering);
      if (added > 0) {
        spdlog::info("[LETHE-REPL] {} confirmaciones guardadas de Lethes que vuelven: se les pregunta de nuevo", added);
      }
      // Marked only after the load, and even if nothing was admitted, so a node is not loaded
      // again on every tick while it stays in the registry.
      hydrated.insert(entering.begin(), entering.end());
    }

    const auto known_ids = known.peer_ids();
    // The holders callback refers to `known` by reference, which is sound because the pass is
    // awaited within this iteration. The list and the disk map are not moved in, as the report
    // reads them later.
    PassInputs inputs{watchlist,
                      on_disk,
                      [&known, unix_now](std::string_view cid) {
                        std::vector<p2p::PeerId> chosen;
                        for (const auto& holder : known.holders(cid, unix_now)) {
                          chosen.push_back(holder.peer_id);
                        }
                        return chosen;
                      },
                      census_unix_now_ms() < parts.cells.push_pause_until->load(),
                      parts.timers->now(),
                      {known_ids.begin(), known_ids.end()},
                      [attestations = parts.nodes.attestations](std::string_view cid) {
                        return attestations->holders(cid);
                      }};
    auto passing = run_replication_pass(memory, *parts.census, std::move(inputs), parts.exchanges);
    const auto changes = co_await std::move(passing);
    // The availability marks take no word of a node found claiming copies it cannot show.
    for (const auto& [peer, at] : memory.caught_at) {
      // The hold is reckoned from the moment the node was caught, not from now, so repeating this
      // call on each pass does not push its end further away.
      parts.cells.refuted->hold_out(peer, at + kRefutedHold, parts.timers->now());
    }
    if (!changes.empty()) {
      note_confirmed_changes(*parts.cells.recent_backup_events, changes, parts.timers->now());
      if (parts.emit) parts.emit("backup-updated", "{\"changes\":" + std::to_string(changes.size()) + "}");
      // Nobody waits for the write, so the job takes its own copy of the changes; the loop's one
      // may be gone when it runs.
      spawn_blocking([store = parts.sources.store, changes, unix_now] {
        persist_census_changes(*store, changes, static_cast<std::int64_t>(unix_now));
      });
    }
    auto asking = ask_for_attestations(parts, asked_at, watchlist, parts.timers->now());
    co_await std::move(asking);
    prune_census_marks(memory, asked_at, watchlist);

    ++window.passes;
    const auto now = parts.timers->now();
    if (now - window.started >= 60s) {
      // The counters are cleared together with the window below, so each line covers only its own
      // minute or so of passes.
      write_census_report(window, memory.counters, now, watchlist, on_disk, count_replicas(watchlist, *parts.census));
      window = ReportWindow{now};
      memory.counters = {};
    }
  }
}

}  // namespace corvetail::app::roles
