#include "app/pchat/account/restore/restore_status_task.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

#include "app/node_lists/nerve_urls.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

constexpr p2p::Duration kRestorePollEvery = 3s;

struct FollowedRestore {
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> ended_at_start;  // the start of the restore this run ended
  RestoreTracker tracker;
  RestoreThrottle throttle;
};

bool restore_active(const std::optional<core::RestoreRecord>& record, const FollowedRestore& followed,
                    std::string_view account) {
  return record && record->account == account && !record->finished_at &&
         followed.ended_at_start != record->started_at;
}

p2p::Task<void> restore_sleep_until(p2p::TimerSource& timers, p2p::Instant at) {
  auto sleeping = timers.sleep_until(std::max(at, timers.now()));
  co_await std::move(sleeping);
}

void end_followed_restore(RestoreTaskParts& parts, const core::RestoreRecord& record, const RestoreVerdict& verdict,
                          const RestoreProgress& progress, std::int64_t now_s) {
  if (auto marked = core::mark_restore_finished(*parts.store, now_s); !marked) {
    spdlog::warn("[RESTORE] no se pudo anotar el fin de la restauración: {}", marked.error().message);
    return;
  }
  spdlog::info("[RESTORE] terminada en {} s ({}; fase {}, grupos {}/{}, chats {}/{}, baúl {}/{})",
               now_s - record.started_at, verdict.end == RestoreEnd::Done ? "lista" : "tope de 72 h",
               restore_phase_text(verdict.phase), progress.groups_ready, progress.groups_total, progress.chats_ready,
               progress.chats_total, progress.vault_ready, progress.vault_total);
}

}  // namespace

std::optional<RestoreTaskParts> restore_task_parts(const AppState& state, EmitEvent emit) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  auto service = state.pchat_service;
  if (!store || !running || !service) return std::nullopt;
  auto cache = std::make_shared<VaultCountCache>();
  auto snapshot = [service, cache, alive = state.alive_nerves, nerves = state.nerve_peer_ids] {
    return on_blocking_pool<Result<RestoreProgress>>(
        [service, cache, alive, nerves]() -> Result<RestoreProgress> {
          auto counts = account_restore_progress(*service, service->account_replica(), *cache);
          if (!counts) return tl::unexpected(counts.error());
          std::size_t nodes = 0;
          if (alive) {
            std::lock_guard lock(alive->mutex);
            nodes = alive->urls.size();
          }
          return restore_progress_from(*counts, nodes, nerves ? nerves->size() : 0);
        },
        Result<RestoreProgress>(fail("la lectura del estado de la cuenta se cortó sin respuesta")));
  };
  return RestoreTaskParts{state.timers,      [] { return core::store_now_seconds(); },
                          std::move(store),  hex_encode(running->peer_id.to_bytes()),
                          state.restore_status, std::move(snapshot),
                          std::move(emit)};
}

p2p::Task<void> restore_status_task(RestoreTaskParts parts) {
  FollowedRestore followed;
  for (;;) {
    const auto seen = parts.wake->subscribe();
    const auto record = core::load_restore_status(*parts.store);
    if (!restore_active(record, followed, parts.account)) {
      followed.started_at.reset();
      if (const auto at = followed.throttle.publishable_at()) {
        auto sleeping = restore_sleep_until(*parts.timers, *at);
        co_await std::move(sleeping);
        followed.throttle.publish(parts.timers->now(), parts.emit);
      } else {
        auto woken = parts.wake->woken(seen);
        co_await std::move(woken);
      }
      continue;
    }
    if (followed.started_at != record->started_at) {
      followed.started_at = record->started_at;
      followed.tracker.follow(parts.unix_now());
      spdlog::info("[RESTORE] restauración en marcha desde {}", record->started_at);
    }
    auto foreground = wait_until_foreground(*parts.profile);
    if (co_await std::move(foreground)) followed.tracker.touch(parts.unix_now());
    const auto began = parts.timers->now();
    auto taking = parts.snapshot();
    auto progress = co_await std::move(taking);
    const auto took = parts.timers->now() - began;
    if (!progress) {
      spdlog::warn("[RESTORE] no se pudo leer el estado: {}", progress.error().message);
      auto pausing = restore_sleep_until(*parts.timers, parts.timers->now() + kRestorePollEvery);
      co_await std::move(pausing);
      continue;
    }
    const auto now_s = parts.unix_now();
    const auto verdict = judge_restore(*record, *progress, now_s);
    const auto status = followed.tracker.build(*record, verdict, *progress, now_s);
    parts.cell->set(status);
    followed.throttle.offer(status);
    if (verdict.end == RestoreEnd::Running) {
      followed.throttle.publish(parts.timers->now(), parts.emit);
      auto next = parts.timers->now() + std::max<p2p::Duration>(kRestorePollEvery, took * 10);
      if (const auto at = followed.throttle.publishable_at()) next = std::min(next, *at);
      auto pausing = restore_sleep_until(*parts.timers, next);
      co_await std::move(pausing);
      continue;
    }
    followed.ended_at_start = record->started_at;
    end_followed_restore(parts, *record, verdict, *progress, now_s);
  }
}

}  // namespace corvetail::app::pchat
