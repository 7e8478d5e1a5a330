#include "app/periodic_tasks/nerve_outbox.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <random>
#include <set>

#include "app/runtime/loop_pauses.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

/// The store peers first, each as "p2p://" and its id, then the alive URLs no store peer answers at.
std::vector<std::string> nerve_outbox_targets(const NerveOutboxParts& parts) {
  if (!parts.alive_nerves) return {};
  std::set<std::string> urls;
  {
    std::lock_guard lock(parts.alive_nerves->mutex);
    urls = parts.alive_nerves->urls;
  }
  if (parts.relay_memory) return parts.relay_memory->relay_url_memory(urls, parts.monotonic_now());
  return {urls.begin(), urls.end()};
}

bool accepted(std::size_t confirmed, std::size_t targets, std::int64_t earlier_attempts) {
  const std::size_t needed = targets >= 2 ? 2 : 1;
  return confirmed >= needed || (confirmed >= 1 && earlier_attempts >= 3);
}

std::string short_key(const std::string& key) { return std::string(utf8_prefix(key, 8)); }

}  // namespace

std::vector<std::string> random_nerve_targets(std::vector<std::string> targets) {
  thread_local std::mt19937 random{std::random_device{}()};
  std::shuffle(targets.begin(), targets.end(), random);
  if (targets.size() > kNerveTargetsPerAttempt) targets.resize(kNerveTargetsPerAttempt);
  return targets;
}

bool nerve_outbox_row_due(std::int64_t attempts) {
  if (attempts < 10) return true;
  const std::int64_t every = attempts < 50 ? attempts / 10 + 1 : 6;
  return attempts % every == 0;
}

p2p::Task<NerveAttempt> nerve_outbox_attempt(NerveOutboxParts parts, core::NerveOutboxRow row) {
  auto targets = nerve_outbox_targets(parts);
  if (targets.empty()) co_return NerveAttempt::Kept;
  targets = parts.pick_targets(std::move(targets));
  // The count goes first: a row retracted meanwhile is not pushed at all.
  if (auto counted = core::bump_nerve_outbox_attempt(*parts.store, row.key, parts.now_seconds());
      counted && !*counted) {
    co_return NerveAttempt::Done;
  }
  // Every push is started before the first is awaited, so they run side by side.
  std::vector<p2p::BoxFuture<bool>> pushes;
  for (const auto& target : targets) pushes.push_back(parts.push(target, row.envelope));
  std::size_t confirmed = 0;
  for (auto& push : pushes) confirmed += (co_await std::move(push)) ? 1 : 0;
  if (!accepted(confirmed, targets.size(), row.attempts)) co_return NerveAttempt::Kept;
  spdlog::info("[NERVE-PUSH] Mensaje {} confirmado por {} de {} nerves", short_key(row.key), confirmed,
               targets.size());
  (void)core::delete_nerve_outbox(*parts.store, row.key);
  co_return NerveAttempt::Done;
}

p2p::Task<void> first_nerve_push(NerveOutboxParts parts, core::NerveOutboxRow row) {
  row.attempts = 0;
  auto attempt = nerve_outbox_attempt(std::move(parts), std::move(row));
  co_await std::move(attempt);
}

// A row not due this pass still has its attempt counted: that is what widens the gaps between
// its real pushes as time goes on.
p2p::Task<void> nerve_outbox_task(std::shared_ptr<p2p::TimerSource> timers, NerveOutboxParts parts) {
  co_await timers->sleep(loop_pause("nerve_outbox.first", kNerveOutboxFirstPass));
  const auto between_passes = loop_pause("nerve_outbox.pause", kNerveOutboxPause);
  for (;;) {
    auto rows = core::list_nerve_outbox(*parts.store, kNerveOutboxRowsPerPass);
    for (auto& row : rows ? *rows : std::vector<core::NerveOutboxRow>{}) {
      if (!nerve_outbox_row_due(row.attempts)) {
        (void)core::bump_nerve_outbox_attempt(*parts.store, row.key, parts.now_seconds());
        continue;
      }
      const auto key = row.key;
      const auto attempts = row.attempts;
      auto attempt = nerve_outbox_attempt(parts, std::move(row));
      const auto outcome = co_await std::move(attempt);
      if (outcome == NerveAttempt::Kept && attempts > kNerveOutboxWarnAttempts) {
        spdlog::warn("[NERVE-OUTBOX] Mensaje {} lleva {} intentos sin acuse; se mantiene pendiente", short_key(key),
                     attempts);
      }
    }
    co_await timers->sleep(between_passes);
  }
}

}  // namespace corvetail::app
