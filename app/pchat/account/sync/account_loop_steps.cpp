/*
 * Moves account changes both ways: sync runs read the nodes and publish, while flushes turn queued
 * local keys into replica records. Both hold the service's account-state lock from start to end,
 * so one waits for the other. The start step comes before them, because it returns interrupted
 * keys to the queue. Progress is kept in "acct:" settings, which decide when the next full pass is
 * due, whether a polled root is new and whether the first projection is done.
 */
#include "app/pchat/account/sync/account_loop_steps.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/pchat/account/projection/account_write_batch.hpp"
#include "app/pchat/account/sync/account_objects_io.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"
#include "core/account_state/acct_setting_numbers.hpp"
#include "core/store/account_changes.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::int64_t kFullPassPeriodS = 86'400;
constexpr std::int64_t kFullPassMinDelayS = 600;
// Bounds a run whose passes keep asking for another.
constexpr int kSyncRunMaxPasses = 3;
constexpr std::int64_t kOtherDeviceActiveS = 2'592'000;  // 30 days

p2p::BoxFuture<void> account_flush_yield() {
  return p2p::make_future<void>([yielded = false](p2p::Context& cx) mutable -> p2p::Poll<void> {
    // The first poll wakes its own task and stays pending, so the executor gets a turn for other
    // work; the second finds the flag set and completes.
    if (yielded) return p2p::ready;
    yielded = true;
    cx.waker().wake();
    return p2p::pending;
  });
}

// The keys of an "acct:retry" text; none for anything but a JSON array (its texts only).
std::vector<std::string> retry_keys(const std::string& text) {
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> keys;
  if (!parsed.is_array()) return keys;
  for (const auto& entry : parsed) {
    if (entry.is_string()) keys.push_back(entry.get<std::string>());
  }
  return keys;
}

core::SqliteStore& loop_store(const AccountLoopParts& parts) { return *parts.sync.service->env().host_store(); }

}  // namespace

void account_loop_start(const AccountLoopParts& parts) {
  // Tests whether the check succeeded, not the bool it carries. It comes first so that the
  // recovery below does not requeue keys of a previous account.
  if (!parts.check_account_switch()) return;
  auto& store = loop_store(parts);
  if (auto moved = core::acct_recover_inflight(store); !moved) {
    spdlog::warn("[ACCT] no se pudieron recuperar los cambios a medias: {}", moved.error().message);
  } else if (*moved > 0) {
    spdlog::info("[ACCT] {} cambio(s) que se quedaron a medias vuelven a la cola", *moved);
  }
  auto& service = *parts.sync.service;
  const auto retry = service.config_get("acct:retry");
  if (!retry) return;
  const auto keys = retry_keys(*retry);
  // The setting is deleted only once its keys are stored as marks; after a failure it stays and
  // the next start tries again.
  if (auto marked = core::mark_acct_apply_pending(store, keys); !marked) {
    spdlog::warn("[ACCT] no se pudieron pasar los pendientes de aplicar: {}", marked.error().message);
    return;
  }
  (void)service.config_delete("acct:retry");
}

// With a last full pass at 1,000,000 and now at 1,050,000, the pass is due at 1,086,400 and the
// delay is 36,400 s. At 1,086,200 only 200 s are left, which the lower bound makes 600 s.
std::chrono::seconds full_pass_delay(PchatService& service) {
  if (acct_config_u64(service, "acct:synced_at") == 0) return std::chrono::seconds(0);
  const auto full_at = core::parse_acct_i64(service.config_get("acct:full_at").value_or(""));
  if (!full_at) return std::chrono::seconds(kFullPassMinDelayS);
  const std::int64_t due =
      *full_at > std::numeric_limits<std::int64_t>::max() - kFullPassPeriodS ? std::numeric_limits<std::int64_t>::max()
                                                                             : *full_at + kFullPassPeriodS;
  const std::int64_t now = service.env().host_now();
  const std::int64_t remaining = due > now ? due - now : 0;
  return std::chrono::seconds(std::clamp(remaining, kFullPassMinDelayS, kFullPassPeriodS));
}

p2p::Task<bool> poll_account_root(std::shared_ptr<PchatService> service) {
  auto ready = service->env().host_ready();
  co_await std::move(ready);
  // Taken before the nodes are asked, so the freshness raised below is no later than what was
  // read.
  const std::int64_t started = service->env().host_now();
  auto probing = probe_inbox_nodes(service);
  const auto nodes = co_await std::move(probing);
  if (nodes.empty()) co_return false;
  const auto secret = core::pchat_identity_secret(service->env().host_identity_keypair());
  auto reading = read_account_root(service, nodes, core::derive_account_signing_key(secret, core::AccountKeyKind::Root, 0),
                                   core::derive_account_state_key(secret));
  const auto read = co_await std::move(reading);
  if (!read) co_return false;
  const std::uint64_t newest = read->roots.empty() ? 0 : read->roots.back().version;
  if (acct_config_u64(*service, "acct:root_seen") < newest) co_return true;
  // Finding nothing newer on the nodes proves freshness only if no merged key still waits to be
  // applied; a failed count leaves the mark alone too.
  if (auto pending = core::count_acct_apply_pending(*service->env().host_store()); pending && *pending == 0) {
    raise_fresh_at(*service, started, 60);
  }
  co_return false;
}

p2p::Task<AccountSyncReport> run_account_sync(AccountSyncParts parts, bool full) {
  auto locking = parts.service->account_state_lock().lock();
  auto guard = co_await std::move(locking);
  const std::int64_t started = parts.service->env().host_now();
  AccountSyncReport report;
  for (int pass = 0; pass < kSyncRunMaxPasses; ++pass) {
    if (pass > 0) report.reran = true;
    // Later passes are forced whatever the caller asked, so they read the nodes again without
    // trusting the local notes.
    auto running = run_account_sync_pass(parts, pass == 0 ? full : true, &report);
    if (!co_await std::move(running)) break;
  }
  if (full && report.read_complete && report.outcome.succeeded()) {
    (void)parts.service->config_set("acct:full_at", std::to_string(started));
  }
  co_return report;
}

p2p::Task<AccountSyncReport> account_state_step(AccountLoopParts parts, bool boot_pending, bool full_due) {
  auto ready = parts.sync.service->env().host_ready();
  co_await std::move(ready);
  auto running = run_account_sync(parts.sync, boot_pending || full_due);
  AccountSyncReport report = co_await std::move(running);
  auto& service = *parts.sync.service;
  // An incomplete read leaves "acct:boot" unwritten, so the first projection stays open for a
  // later boot run.
  if (!boot_pending || !report.read_complete || service.config_get("acct:boot") == "4") co_return report;
  // The first projection only queues keys, behind what the complete read merged: the later
  // flushes project them and skip what waits to be applied.
  auto seeded = core::seed_acct_changes(loop_store(parts));
  if (!seeded) {
    spdlog::warn("[ACCT] no se pudo preparar el estado de la cuenta: {}", seeded.error().message);
    co_return report;
  }
  spdlog::info("[ACCT] lo que ya había entra en el estado de la cuenta ({} claves)", *seeded);
  if (const auto moved = parts.move_old_group_leaves(); moved > 0) {
    spdlog::info("[ACCT] {} baja(s) de antes pasan al registro de su grupo", moved);
  }
  (void)service.config_set("acct:boot", "4");
  co_return report;
}

bool other_device_active(PchatService& service, core::AccountReplicaSlot& replica) {
  return replica.other_device_wrote_since(service.env().host_now() - kOtherDeviceActiveS).value_or(false);
}

std::pair<std::uint64_t, bool> flush_change_batch(const AccountLoopParts& parts) {
  auto& store = loop_store(parts);
  auto batch = core::take_acct_changes(store, kAcctFlushBatchKeys);
  if (!batch) {
    spdlog::warn("[ACCT] no se pudo leer la cola de cambios: {}", batch.error().message);
    return {0, false};
  }
  if (batch->empty()) return {0, false};

  ProjectedBatch projected;
  // Without the pending list the projection could overwrite keys it must leave alone, so nothing
  // is projected and the whole batch goes back.
  if (auto pending = core::list_acct_apply_pending(store); !pending) {
    spdlog::warn("[ACCT] no se pudo leer lo pendiente de aplicar: {}", pending.error().message);
    projected.requeue = *batch;
  } else {
    // Exists before the projection so that its writes join one batch; a failed commit reports zero
    // records and hands back all keys, even those projected without trouble.
    AcctBatchGuard writes(*parts.sync.replica);
    projected = parts.project(*batch, std::set<std::string>(pending->begin(), pending->end()));
    if (!writes.commit(store, parts.sync.service->env().host_now())) projected = {*batch, 0};
  }
  // Keys are queued again before the batch is closed: a crash between the two leaves them in
  // flight as well, so they are projected twice rather than dropped.
  if (!projected.requeue.empty()) {
    if (auto queued = core::note_acct_change(store, projected.requeue); !queued) {
      spdlog::warn("[ACCT] no se pudieron devolver {} claves a la cola: {}", projected.requeue.size(),
                   queued.error().message);
    }
  }
  if (auto closed = core::clear_acct_inflight(store, *batch); !closed) {
    spdlog::warn("[ACCT] no se pudo cerrar una tanda de cambios: {}", closed.error().message);
  }
  // A batch that had to hand keys back ends the flush, so keys waiting for an apply are not
  // taken again and again.
  return {projected.written, projected.requeue.empty()};
}

// With 1,200 queued keys and none handed back, batches of 500, 500 and 200 run and a fourth, empty
// one ends the loop. The lock stays held across the yields, so other tasks run in between but a
// sync run waits for the whole flush.
p2p::Task<std::uint64_t> flush_account_changes(AccountLoopParts parts) {
  auto locking = parts.sync.service->account_state_lock().lock();
  auto guard = co_await std::move(locking);
  std::uint64_t total = 0;
  for (;;) {
    const auto [count, more] = flush_change_batch(parts);
    total += count;
    if (!more) break;
    auto yielding = account_flush_yield();
    co_await std::move(yielding);
  }
  co_return total;
}

}  // namespace corvetail::app::pchat
