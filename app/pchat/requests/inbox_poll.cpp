#include "app/pchat/requests/inbox_poll.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/requests/crossed_requests.hpp"
#include "app/pchat/requests/inbox_deletion.hpp"
#include "app/pchat/requests/inbox_fetch.hpp"
#include "app/pchat/requests/resolve_roads.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "app/pchat/transport/join_all.hpp"
#include "core/store/pchat_requests.hpp"

namespace corvetail::app::pchat {
namespace {

using ItemSet = std::unordered_set<core::NodeItem, core::NodeItemHash>;

/// Items handed on between two turns given back to the scheduler.
constexpr std::uint64_t kItemsPerYield = 8;

/// Ready at its second poll, having woken its task at the first: other tasks run in between.
p2p::BoxFuture<void> yield_to_scheduler() {
  return p2p::make_future<void>([yielded = false](p2p::Context& cx) mutable -> p2p::Poll<void> {
    if (yielded) return p2p::ready;
    yielded = true;
    cx.waker().wake();
    return p2p::pending;
  });
}

p2p::Task<std::vector<InboxFetch>> fetch_all(std::shared_ptr<PchatService> service, const std::vector<std::string>& nodes,
                                             std::shared_ptr<const InboxKeys> keys, InboxPollReport& report) {
  std::vector<InboxFetch> fetched;
  for (std::size_t start = 0; start < nodes.size(); start += kNodeBatch) {
    const auto end = std::min(nodes.size(), start + kNodeBatch);
    std::vector<p2p::BoxFuture<std::optional<InboxFetch>>> batch;
    for (std::size_t i = start; i < end; ++i) batch.push_back(p2p::boxed(fetch_inbox_items(service, nodes[i], keys)));
    auto joined = join_all(std::move(batch));
    auto results = co_await std::move(joined);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (results[i]) {
        fetched.push_back(std::move(*results[i]));
      } else {
        ++report.unreadable_nodes;
        spdlog::debug("[PCHAT] no se pudo leer la bandeja de {}", nodes[start + i]);
      }
    }
  }
  co_return fetched;
}

/// What the items of a pass leave for its later steps.
struct PassEffects {
  std::vector<core::NodeItem> to_delete;
  std::vector<pchat_ui::ChatRequest> new_requests;
  std::vector<std::pair<std::string, std::int64_t>> positions;
  /// Chats whose accept arrived: they start on their topic.
  std::vector<std::string> accepted_chats;
  std::vector<inbox_outcome::Crossed> crossings;
  bool requests_changed = false;
  bool chats_changed = false;
};

/// Whether the item leaves its node's position where it is.
bool take_outcome(InboxItemOutcome outcome, const core::NodeItem& key, std::uint64_t& kept, InboxPollReport& report,
                  PassEffects& effects) {
  using namespace inbox_outcome;
  if (auto* request = std::get_if<Request>(&outcome)) {
    for (auto& item : request->superseded) effects.to_delete.push_back(std::move(item));
    if (request->is_new) {
      ++report.new_requests;
      effects.new_requests.push_back({request->chat_id, request->requester_name});
      effects.requests_changed = true;
    } else if (request->changed) {
      ++report.updated_requests;
      effects.requests_changed = true;
    }
    return false;
  }
  if (auto* accepted = std::get_if<Accepted>(&outcome)) {
    ++report.accepts;
    effects.chats_changed = effects.chats_changed || accepted->changed;
    if (accepted->changed) effects.accepted_chats.push_back(std::move(accepted->chat_id));
    effects.to_delete.push_back(key);
    return false;
  }
  if (auto* crossed = std::get_if<Crossed>(&outcome)) {
    for (auto& item : crossed->superseded) effects.to_delete.push_back(std::move(item));
    if (!crossed->theirs_stays) effects.to_delete.push_back(key);
    effects.crossings.push_back(std::move(*crossed));
    return false;
  }
  if (auto* discard = std::get_if<Discard>(&outcome)) {
    spdlog::debug("[PCHAT] ítem de la bandeja descartado: {}", inbox_item_reason_name(discard->reason));
    ++report.discarded;
    effects.to_delete.push_back(key);
    return false;
  }
  if (auto* keep = std::get_if<Keep>(&outcome)) {
    if (++kept > kKeptItemsPerNode) {
      spdlog::debug("[PCHAT] ítem ajeno de más en la bandeja descartado: {}", inbox_item_reason_name(keep->reason));
      ++report.discarded;
      effects.to_delete.push_back(key);
    }
    return true;
  }
  return true;  // the store failed: read again next pass
}

void tell_interface(PchatEnv& env, const PassEffects& effects) {
  if (effects.requests_changed) env.host_notify_ui(pchat_ui::RequestsChanged{});
  if (effects.chats_changed) env.host_notify_ui(pchat_ui::ChatsChanged{});
  for (const auto& request : effects.new_requests) env.host_notify_ui(request);
}

p2p::Task<void> pre_read_poll(std::shared_ptr<PchatService> service) {
  auto polling = poll_inbox(std::move(service), membership_proof_holds);
  (void)co_await std::move(polling);
}

}  // namespace

p2p::Task<InboxPollReport> poll_inbox(std::shared_ptr<PchatService> service, ViaProofCheck via_proof) {
  auto& env = service->env();
  auto ready = env.host_ready();
  co_await std::move(ready);
  auto locking = service->inbox_poll_lock().lock();
  const auto guard = co_await std::move(locking);
  InboxPollReport report;
  auto probing = probe_inbox_nodes(service);
  const auto nodes = co_await std::move(probing);
  report.nodes = nodes.size();
  if (nodes.empty()) co_return report;

  const auto keys = service->current_inbox_keys();
  const auto now = env.host_now();
  const auto stored = collect_request_node_items(*service);
  const ItemSet known(stored.begin(), stored.end());
  const auto listed = read_todel_entries(*service);
  std::vector<core::NodeItem> queued;
  // Per node, the entries that still hold back its reading: those not set apart.
  std::unordered_map<std::string, std::size_t> holding;
  for (const auto& entry : listed) {
    queued.push_back(entry.item);
    if (!entry.apart) ++holding[entry.item.u];
  }
  const ItemSet queued_set(queued.begin(), queued.end());

  auto fetching = fetch_all(service, nodes, keys, report);
  const auto fetched = co_await std::move(fetching);
  PassEffects effects;
  for (const auto& fetch : fetched) {
    // A node's items are handled only while its room on the to-delete list lasts, so that
    // everything this pass decides to delete is listed and none is left on the node unlisted
    // behind the read position. The room is the node's own: entries of other nodes, and its
    // entries set apart (it refused them, or was gone), take none of it.
    const std::size_t room = kTodelEntriesPerNode - std::min(kTodelEntriesPerNode, holding[fetch.node]);
    std::uint64_t kept = 0;
    bool held = false;
    const std::size_t listed_before = effects.to_delete.size();
    std::int64_t reached = fetch.highest_ts;
    for (const auto& item : fetch.items) {
      const core::NodeItem key{fetch.node, keys->inbox.address, item.id};
      if (known.contains(key) || queued_set.contains(key)) continue;
      if (effects.to_delete.size() - listed_before >= room) {
        reached = item.ts;  // read again from here next pass
        break;
      }
      if (++report.new_items % kItemsPerYield == 0) {
        auto yielding = yield_to_scheduler();
        co_await std::move(yielding);
      }
      auto outcome = apply_inbox_item(*service, key, item, *keys, now, via_proof);
      held = take_outcome(std::move(outcome), key, kept, report, effects) || held;
    }
    // A fetch cut short by the page limit moves the position too: under a flood of junk the
    // next pass reads on past it instead of reading the same pages again while the junk is
    // being deleted, so a fresh item is reached within a few passes.
    if (!held && reached >= 1) effects.positions.emplace_back(fetch.node, reached);
  }

  for (const auto& chat_id : effects.accepted_chats) start_direct_chat(*service, chat_id);
  tell_interface(env, effects);
  auto settling = settle_crossed_requests(service, std::move(effects.crossings), live_request_roads(service));
  co_await std::move(settling);
  for (const auto& [node, highest] : effects.positions) {
    // One second short of the newest item, and never the present second.
    const auto position = std::min(now - 1, highest - 1);
    save_inbox_cursor(*service, node, keys->epoch, position < 1 ? 0 : position);
  }
  auto handed_over = queued;
  handed_over.insert(handed_over.end(), effects.to_delete.begin(), effects.to_delete.end());
  auto deleting = delete_items_on_nodes(service, std::move(handed_over), kPollDeletionDeadline);
  co_await std::move(deleting);

  const auto t = env.host_now();
  const auto purged = service->last_request_purge().load();
  if (purged == 0 || t < purged || t - purged >= kRequestPurgeInterval) {
    service->last_request_purge().exchange(t);
    auto expiring = expire_chat_requests(service);
    (void)co_await std::move(expiring);
  }
  if (report.unreadable_nodes < report.nodes) service->last_inbox_read().exchange(env.host_now());
  co_return report;
}

p2p::Task<void> pre_read_inbox(std::shared_ptr<PchatService> service) {
  auto& timers = *service->transport().timers;
  auto within = finished_within(p2p::boxed(pre_read_poll(service)), timers, kPreReadLimit);
  if (!co_await std::move(within)) spdlog::debug("[PCHAT] la lectura previa de la bandeja tardó demasiado");
}

p2p::Task<std::uint64_t> expire_chat_requests(std::shared_ptr<PchatService> service) {
  auto& env = service->env();
  auto& store = *env.host_store();
  const auto now = env.host_now();
  const auto pending_before = now - kPendingRequestLifetime;
  const auto answered_before = now - kAnsweredRequestLifetime;
  std::vector<core::NodeItem> copies;
  std::vector<std::string> chat_ids;
  std::uint64_t pending = 0;
  for (const std::int64_t status : {0, 1, 2}) {
    auto rows = core::list_chat_requests(store, status);
    if (!rows) continue;
    const auto before = status == core::kChatRequestPending ? pending_before : answered_before;
    for (const auto& row : *rows) {
      if (row.received_at >= before) continue;
      for (auto& copy : core::parse_node_item_list(row.node_items)) copies.push_back(std::move(copy));
      chat_ids.push_back(row.chat_id);
      if (status == core::kChatRequestPending) ++pending;
    }
  }
  auto pruned = core::prune_chat_requests(store, pending_before, answered_before);
  if (!pruned) {
    spdlog::warn("[PCHAT] no se pudo purgar las solicitudes viejas: {}", pruned.error().message);
    co_return 0;
  }
  if (*pruned > 0) spdlog::info("[PCHAT] {} solicitudes caducadas purgadas", *pruned);
  for (const auto& chat_id : chat_ids) (void)service->config_delete("pchat:reply:" + chat_id);
  if (pending > 0) env.host_notify_ui(pchat_ui::RequestsChanged{});
  auto deleting = delete_items_on_nodes(service, std::move(copies), kPollDeletionDeadline);
  co_await std::move(deleting);
  co_return pending;
}

}  // namespace corvetail::app::pchat
