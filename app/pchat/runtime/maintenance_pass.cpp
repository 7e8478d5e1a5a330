/*
 * Runs the clean-up steps one after another and gathers their counts in a report. The local steps
 * work on the store or the settings, while the deletion and sweep steps also talk to delivery
 * nodes and are awaited in turn. Store errors are turned into a warning and a count of 0 inside
 * the step, so the next one still runs. The sweep step joins the stored epoch map to the node
 * sweeps and writes each result back before it takes the next epoch.
 */
#include "app/pchat/runtime/maintenance_pass.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/requests/inbox_deletion.hpp"
#include "app/pchat/requests/inbox_poll.hpp"
#include "app/pchat/runtime/inbox_sweep.hpp"
#include "app/pchat/runtime/inbox_sweep_map.hpp"
#include "core/store/excess_ids.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_outbox.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::pchat {
namespace {

/// Kept while the user's request for that chat still waits for its answer.
bool request_side_data_wanted(core::SqliteStore& store, std::string_view chat_id) {
  auto chat = core::get_direct_chat(store, chat_id);
  return chat && *chat && (*chat)->created_by_me && (*chat)->state == core::kDirectChatWaiting;
}

/// Kept while the received request is pending, and when it cannot be read.
bool reply_side_data_wanted(core::SqliteStore& store, std::string_view chat_id) {
  // A read that succeeds but finds no request gives false, so the data of a vanished request is
  // dropped.
  auto request = core::get_chat_request(store, chat_id);
  return !request || (*request && (*request)->status == core::kChatRequestPending);
}

// Deletes the settings under `prefix` whose chat `wanted` turns down. The rest of the key after
// the prefix is taken as the chat id, so `prefix` must include its final colon. A deletion that
// config_delete does not confirm is left out of the count.
template <class Wanted>
std::uint64_t prune_prefix(PchatService& service, std::string_view prefix, std::string_view warning, Wanted wanted) {
  core::SqliteStore& store = *service.env().host_store();
  auto pairs = core::list_config_prefix(store, prefix);
  if (!pairs) {
    spdlog::warn("{}{}", warning, pairs.error().message);
    return 0;
  }
  std::uint64_t removed = 0;
  for (const auto& pair : *pairs) {
    // "pchat:req:abc" gives "abc". The view is made before substr because std::string's own substr
    // would return a temporary and leave chat_id dangling.
    const std::string_view chat_id = std::string_view(pair.first).substr(prefix.size());
    if (wanted(store, chat_id)) continue;
    if (service.config_delete(pair.first)) ++removed;
  }
  return removed;
}

std::uint64_t purge_old_outbox(core::SqliteStore& store, std::int64_t now) {
  // Rows are cut off by age in seconds: at time 10,000,000 the limit is 7,408,000.
  auto purged = core::purge_pchat_outbox_before(store, now - kOutboxRowLifetime);
  if (purged) return *purged;
  spdlog::warn("[PCHAT] no se pudo limpiar la cola de salida: {}", purged.error().message);
  return 0;
}

p2p::Task<std::uint64_t> retry_pending_deletions(std::shared_ptr<PchatService> service) {
  auto listed = read_todel_list(*service);
  if (listed.empty()) co_return 0;
  // Taken before the list is moved into the deletion call, after which its size means nothing.
  const std::size_t before = listed.size();
  auto deleting = delete_items_on_nodes(service, std::move(listed), kPendingDeletionDeadline);
  co_await std::move(deleting);
  const std::size_t after = read_todel_list(*service).size();
  // Progress is the shrinkage of the stored list: 5 before and 2 after count as 3. Items added
  // during the await can make it longer, and the unsigned subtraction would then wrap to a huge
  // number, hence the 0.
  co_return after > before ? 0 : before - after;
}

/// Every pass is one attempt for every retired epoch, whether or not a node of it answers.
p2p::Task<std::uint64_t> sweep_retired_epochs(std::shared_ptr<PchatService> service) {
  std::uint64_t finished = 0;
  // The loop walks its own loaded copy, so the node lists can be moved out and note_epoch_sweep
  // can rewrite the stored map meanwhile.
  for (auto& [epoch, entry] : load_cleanup_epochs(*service)) {
    auto sweeping = sweep_retired_epoch(service, epoch, std::move(entry.pending_nodes));
    const auto swept = co_await std::move(sweeping);
    // An epoch given up at its last attempt returns false and is not counted as finished.
    if (note_epoch_sweep(*service, epoch, swept.done_nodes)) ++finished;
  }
  co_return finished;
}

std::uint64_t purge_known_absent(core::SqliteStore& store, std::int64_t now) {
  auto purged = core::purge_expired_known_absent(store, now);
  if (purged) return static_cast<std::uint64_t>(*purged);
  spdlog::warn("[PCHAT] no se pudo purgar lo caducado de «conocidos sin guardar»: {}", purged.error().message);
  return 0;
}

std::uint64_t purge_stale_excess_pairs(core::SqliteStore& store, std::int64_t now) {
  auto purged = core::prune_excess_pairs(store, now);
  if (purged) return *purged;
  spdlog::warn("[PCHAT] no se pudo olvidar lo que sobra de los pares sin usar: {}", purged.error().message);
  return 0;
}

}  // namespace

std::uint64_t prune_pchat_side_data(PchatService& service) {
  constexpr std::string_view kResendWarning = "[PCHAT] no se pudieron leer los datos de reenvío: ";
  // These two prefixes belong to chats the user asked for and share one test; the reply data below
  // is judged by the received request instead.
  std::uint64_t removed = prune_prefix(service, "pchat:req:", kResendWarning, request_side_data_wanted);
  removed += prune_prefix(service, "pchat:preview:", kResendWarning, request_side_data_wanted);
  removed += prune_prefix(service, "pchat:reply:", "[PCHAT] no se pudieron leer los datos de respuesta: ",
                          reply_side_data_wanted);
  return removed;
}

p2p::Task<MaintenanceReport> run_pchat_maintenance(std::shared_ptr<PchatService> service) {
  auto& env = service->env();
  auto ready = env.host_ready();
  // The host must be ready before host_store() is dereferenced further down.
  co_await std::move(ready);
  MaintenanceReport report;
  auto expiring = expire_chat_requests(service);
  report.expired_requests = co_await std::move(expiring);
  core::SqliteStore& store = *env.host_store();
  report.outbox_purged = purge_old_outbox(store, env.host_now());
  auto deleting = retry_pending_deletions(service);
  report.pending_deletions_done = co_await std::move(deleting);
  auto sweeping = sweep_retired_epochs(service);
  report.epochs_finished = co_await std::move(sweeping);
  // Runs after the expiry step, so a state changed there already counts in this pass.
  report.side_data_removed = prune_pchat_side_data(*service);
  // The clock is read again because the awaited deletions and sweeps may have taken a long time.
  report.known_absent_purged = purge_known_absent(store, env.host_now());
  report.excess_pairs_purged = purge_stale_excess_pairs(store, env.host_now());
  co_return report;
}

}  // namespace corvetail::app::pchat
