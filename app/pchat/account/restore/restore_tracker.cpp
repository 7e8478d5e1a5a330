#include "app/pchat/account/restore/restore_tracker.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "app/records/json_writer.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::int64_t kRestoreSlowAfterSeconds = 119;
constexpr p2p::Duration kRestorePublishEvery = std::chrono::seconds(2);

std::uint32_t restore_count_clamped(std::size_t count) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t restore_sum_clamped(std::uint32_t a, std::uint32_t b) {
  return restore_count_clamped(static_cast<std::size_t>(a) + b);
}

bool restore_account_read(const core::RestoreRecord& record, const RestoreProgress& progress) {
  return (progress.fresh_at && *progress.fresh_at >= record.started_at) ||
         (progress.synced_at > 0 && progress.synced_at >= record.started_at) || progress.root_seen > record.root_seen;
}

RestorePhase restore_phase(bool account_read, const RestoreProgress& progress) {
  if (progress.groups_ready < progress.groups_total) return account_read ? RestorePhase::Lists : RestorePhase::Account;
  if (!account_read) return RestorePhase::Account;
  if (progress.vault_ready < progress.vault_total) return RestorePhase::Lists;
  if (progress.previews_pending != 0 || progress.other_pending != 0) return RestorePhase::Previews;
  return RestorePhase::Done;
}

std::int64_t restore_elapsed(std::int64_t now_s, std::int64_t since_s) {
  if (since_s >= now_s) return 0;
  const auto gap = static_cast<std::uint64_t>(now_s) - static_cast<std::uint64_t>(since_s);
  return static_cast<std::int64_t>(std::min<std::uint64_t>(gap, std::numeric_limits<std::int64_t>::max()));
}

RestoreStatus restore_status_of(const core::RestoreRecord& record, const RestoreVerdict& verdict,
                                const RestoreProgress& progress, bool slow) {
  RestoreStatus status;
  status.restoring = verdict.end == RestoreEnd::Running;
  status.started_at = record.started_at;
  status.phase = std::string(status.restoring ? restore_phase_text(verdict.phase) : "hecho");
  status.account_read = verdict.account_read;
  status.groups_total = progress.groups_total;
  status.groups_ready = progress.groups_ready;
  status.groups_registered = progress.groups_registered;
  status.groups_synced = progress.groups_synced;
  status.chats_total = progress.chats_total;
  status.chats_ready = progress.chats_ready;
  status.vault_total = progress.vault_total;
  status.vault_ready = progress.vault_ready;
  status.vault_thumbs = progress.vault_thumbs;
  status.source = progress.nodes_alive != 0 || progress.nerves_connected != 0 ? "nodes" : "none";
  status.nodes_alive = progress.nodes_alive;
  status.nerves_connected = progress.nerves_connected;
  if (progress.synced_at > 0) status.last_sync_at = progress.synced_at;
  status.error = progress.error;
  status.slow = slow;
  return status;
}

void log_restore_phase(RestorePhase phase, RestorePhase before, const RestoreProgress& progress) {
  const std::string earlier =
      before == RestorePhase::None ? std::string() : " (antes " + std::string(restore_phase_text(before)) + ")";
  spdlog::info(
      "[RESTORE] fase {}{} (grupos {}/{}, registrados {}; chats {}/{}, vistas previas pendientes {}; baúl {}/{}; "
      "nodos {}, nerves {})",
      restore_phase_text(phase), earlier, progress.groups_ready, progress.groups_total, progress.groups_registered,
      progress.chats_ready, progress.chats_total, progress.previews_pending, progress.vault_ready,
      progress.vault_total, progress.nodes_alive, progress.nerves_connected);
  if (progress.groups_without_key != 0) {
    spdlog::info("[RESTORE] {} grupo(s) de la cuenta sin clave en ningún sitio: no se pueden instalar",
                 progress.groups_without_key);
  }
}

}  // namespace

RestoreProgress restore_progress_from(const AcctProgress& counts, std::size_t nodes_alive,
                                      std::size_t nerves_connected) {
  RestoreProgress progress;
  progress.fresh_at = counts.fresh_at;
  progress.synced_at = counts.synced_at;
  progress.root_seen = counts.root_seen;
  progress.error = counts.error;
  progress.groups_total = counts.groups;
  progress.groups_ready = counts.groups_with_row;
  progress.groups_registered = counts.groups_archived;
  progress.groups_synced = counts.groups_with_messages;
  progress.groups_without_key = counts.groups_without_key;
  progress.chats_total = counts.chats;
  progress.chats_ready = restore_sum_clamped(counts.chats_here, counts.chats_previewed);
  progress.previews_pending = counts.chats_previewed;
  progress.other_pending = counts.chats_pending;
  progress.vault_total = counts.vault_files;
  progress.vault_ready = counts.vault_files_here;
  progress.vault_thumbs = counts.vault_thumbs_here;
  progress.nodes_alive = restore_count_clamped(nodes_alive);
  progress.nerves_connected = restore_count_clamped(nerves_connected);
  return progress;
}

std::string_view restore_phase_text(RestorePhase phase) {
  switch (phase) {
    case RestorePhase::Account: return "cuenta";
    case RestorePhase::Lists: return "listas";
    case RestorePhase::Previews: return "vistas_previas";
    case RestorePhase::Done:
    case RestorePhase::None: break;
  }
  return "hecho";
}

RestoreVerdict judge_restore(const core::RestoreRecord& record, const RestoreProgress& progress, std::int64_t now_s) {
  RestoreVerdict verdict;
  verdict.account_read = restore_account_read(record, progress);
  verdict.phase = restore_phase(verdict.account_read, progress);
  if (verdict.phase == RestorePhase::Done) {
    verdict.end = RestoreEnd::Done;
  } else {
    auto within = record;
    within.finished_at.reset();
    verdict.end = core::restore_running(within, record.account, now_s) ? RestoreEnd::Running : RestoreEnd::Expired;
  }
  return verdict;
}

void RestoreTracker::follow(std::int64_t now_s) {
  key_.reset();
  last_change_ = now_s;
  phase_ = RestorePhase::None;
  slow_ = false;
}

RestoreStatus RestoreTracker::build(const core::RestoreRecord& record, const RestoreVerdict& verdict,
                                    const RestoreProgress& progress, std::int64_t now_s) {
  const ProgressKey key{verdict.account_read,
                        verdict.end,
                        verdict.phase,
                        {progress.groups_total, progress.groups_ready, progress.groups_registered,
                         progress.groups_synced, progress.groups_without_key, progress.chats_total,
                         progress.chats_ready, progress.previews_pending, progress.other_pending,
                         progress.vault_total}};
  if (key_ != key) {
    key_ = key;
    last_change_ = now_s;
  }
  const bool restoring = verdict.end == RestoreEnd::Running;
  const auto stalled = restore_elapsed(now_s, last_change_);
  const bool slow = restoring && stalled > kRestoreSlowAfterSeconds;
  auto status = restore_status_of(record, verdict, progress, slow);
  status.rev = rev_;
  if (!last_ || *last_ != status) {
    rev_ = rev_ == std::numeric_limits<std::uint32_t>::max() ? 1 : rev_ + 1;
    status.rev = rev_;
  }
  if (restoring && verdict.phase != phase_) log_restore_phase(verdict.phase, phase_, progress);
  if (slow != slow_) {
    if (slow) {
      spdlog::info("[RESTORE] algo tarda: {} s sin avanzar en la fase {}", stalled, restore_phase_text(verdict.phase));
    } else {
      spdlog::info("[RESTORE] vuelve a avanzar");
    }
  }
  phase_ = verdict.phase;
  slow_ = slow;
  last_ = status;
  return status;
}

void RestoreThrottle::offer(const RestoreStatus& status) {
  if (published_ && *published_ == status) {
    waiting_.reset();
  } else {
    waiting_ = status;
  }
}

std::optional<p2p::Instant> RestoreThrottle::publishable_at() const {
  if (!waiting_) return std::nullopt;
  if (!published_at_) return p2p::Instant::min();
  return *published_at_ + kRestorePublishEvery;
}

void RestoreThrottle::publish(p2p::Instant now, const EmitEvent& emit) {
  const auto at = publishable_at();
  if (!at || now < *at) return;
  if (emit) emit("restore-status", to_json(*waiting_));
  published_ = std::move(waiting_);
  waiting_.reset();
  published_at_ = now;
}

}  // namespace corvetail::app::pchat
