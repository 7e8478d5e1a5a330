/*
 * Checks which vault files the Lethe nodes hold and brings the census in line with their answers.
 * A run reads the vault's counts, takes the running lock, reads again and sweeps the nodes; the
 * handler applies each denial to the census during the sweep and gathers new claims, which are
 * tested afterwards. The handler and the run share the lists of changes and claims through shared
 * pointers. The vault is read once more at the end for the summary, and the changes go to the
 * interface and the store.
 */
#include "app/commands/roles/vault_backup_check.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <set>

#include "app/roles/replication_census.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/thread_clock.hpp"
#include "app/vault/publication/vault_files_here.hpp"

namespace corvetail::app {
namespace {

/// The vault's counts with how many of its files are here.
struct VaultCounts {
  core::VaultMediaCounts counts;
  std::int64_t here = 0;
};
using VaultRead = tl::expected<VaultCounts, std::string>;

p2p::BoxFuture<VaultRead> read_vault_counts(core::SqliteStorePtr store, std::filesystem::path data_folder) {
  return on_blocking_pool<VaultRead>(
      [store = std::move(store), data_folder = std::move(data_folder)]() -> VaultRead {
        auto counts = core::get_vault_media_counts(*store);
        if (!counts) return tl::unexpected(counts.error().message);
        const auto here = vault_files_here(*store, data_folder, counts->cids);
        // The counts are moved only after vault_files_here has used their ids.
        return VaultCounts{std::move(*counts), here};
      },
      tl::unexpected(std::string("La lectura del baúl terminó sin respuesta")));
}

VaultBackupSummary summary_of(const VaultCounts& read, const ConfirmedCopies& census) {
  return vault_backup_summary(read.counts, census, read.here);
}

bool vault_verified_recently(VaultVerifyRuns& runs, p2p::Instant now) {
  std::lock_guard lock(runs.mutex);
  // No finish time means no check has finished yet, so the answer is false. The bound is strict:
  // after a finish at 1000 s, a call at 1599 s is recent and one at 1600 s is not.
  return runs.finished_at && now - *runs.finished_at < kVaultVerifyStands;
}

void store_census_changes_later(core::SqliteStorePtr store, std::vector<roles::CensusChange> changes) {
  spawn_blocking([store = std::move(store), changes = std::move(changes)] {
    // The time stored is that of this job's run, in whole seconds.
    roles::persist_census_changes(*store, changes, static_cast<std::int64_t>(unix_millis_now() / 1000));
  });
}

}  // namespace

VaultBackupSummary vault_backup_summary(const core::VaultMediaCounts& counts, const ConfirmedCopies& census,
                                        std::int64_t here_files) {
  // The set folds repeated ids; backed_up is then the number of entries the census returns for
  // them, not the sum of their holders.
  const std::set<std::string> cids(counts.cids.begin(), counts.cids.end());
  return VaultBackupSummary{counts.file_count,
                            counts.total_size,
                            static_cast<std::int64_t>(census.holder_counts(cids).size()),
                            counts.image_count,
                            counts.video_count,
                            here_files};
}

HolderSweepHandler vault_verify_handler(std::shared_ptr<ConfirmedCopies> census,
                                        std::shared_ptr<std::vector<roles::CensusChange>> changes,
                                        std::shared_ptr<std::vector<HolderClaim>> claims) {
  return HolderSweepHandler{
      [census, changes, claims](const p2p::PeerId& holder, const std::vector<std::string>& batch, const Bytes& flags) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
          if (flags[i] == 0) {
            // erase reports whether the pair was there, so a denial of a pair the census lacks
            // records no change.
            if (census->erase(holder, batch[i])) changes->push_back({batch[i], holder, false});
          } else if (!census->contains(holder, batch[i])) {
            // A yes alone proves nothing: a node may claim every id it is asked about.
            claims->push_back({holder, batch[i]});
          }
        }
      },
      [](const p2p::PeerId& holder, bool answered_before) {
        if (answered_before) return true;
        spdlog::warn("[VAULT-VERIFY] lethe {} ciego en el primer lote — verificación parcial omitida para él",
                     holder.to_base58());
        return false;
      }};
}

p2p::Task<tl::expected<VaultBackupSummary, std::string>> verify_vault_backup_run(
    AppState state, core::SqliteStorePtr store, std::filesystem::path data_folder,
    std::shared_ptr<InterfaceEvents> events, roles::ClaimTest test) {
  auto reading = read_vault_counts(store, data_folder);
  const auto before = co_await std::move(reading);
  if (!before) co_return tl::unexpected(before.error());
  const auto s0 = summary_of(*before, *state.confirmed_copies);
  auto runs = state.replication.vault_verify;
  // Asked before the lock too, so a recent result is returned without waiting for a running check.
  if (vault_verified_recently(*runs, state.timers->now())) co_return s0;

  auto locking = runs->running.lock();
  // Held until the coroutine ends, which keeps later runs waiting; runs->mutex is a separate lock
  // for finished_at.
  const auto running = co_await std::move(locking);
  // The vault may have changed while this run waited for the lock, so the sweep works from a new
  // reading and the first one serves only the earlier summary s0.
  auto rereading = read_vault_counts(store, data_folder);
  const auto vault = co_await std::move(rereading);
  if (!vault) co_return tl::unexpected(vault.error());
  // A check finished while this one waited: its outcome stands.
  if (vault_verified_recently(*runs, state.timers->now())) co_return summary_of(*vault, *state.confirmed_copies);

  const auto nodes = lethe_nodes_to_ask(state);
  // Nothing to ask: the window does not start, so the next call checks again.
  if (vault->counts.cids.empty() || nodes.empty()) co_return s0;

  auto changes = std::make_shared<std::vector<roles::CensusChange>>();
  auto claims = std::make_shared<std::vector<HolderClaim>>();
  auto plan = plan_holder_sweep(vault->counts.cids, nodes, unix_millis_now() / 1000);
  auto sweeping =
      run_holder_sweep(state, std::move(plan), vault_verify_handler(state.confirmed_copies, changes, claims));
  co_await std::move(sweeping);
  auto testing = shown_claims(std::move(*claims), std::move(test));
  for (const auto& claim : co_await std::move(testing)) {
    if (state.confirmed_copies->insert(claim.holder, claim.cid)) changes->push_back({claim.cid, claim.holder, true});
  }
  {
    // The block ends the lock before the next co_await, since a std::mutex must be unlocked by the
    // thread that locked it and a coroutine may resume on another.
    std::lock_guard lock(runs->mutex);
    runs->finished_at = state.timers->now();
  }

  auto after_reading = read_vault_counts(store, data_folder);
  const auto after = co_await std::move(after_reading);
  if (!after) co_return tl::unexpected(after.error());
  const auto s1 = summary_of(*after, *state.confirmed_copies);
  if (!changes->empty()) {
    events->emit("backup-updated", fmt::format(R"({{"changes":{}}})", changes->size()));
    // The list is copied because its size is still needed for the log line.
    store_census_changes_later(store, *changes);
    spdlog::info("[VAULT-VERIFY] baúl verificado contra los lethes: {} cambios de confirmación aplicados (backed_up "
                 "{}/{} → {}/{})",
                 changes->size(), s0.backed_up, s0.total_files, s1.backed_up, s1.total_files);
  }
  co_return s1;
}

}  // namespace corvetail::app
