#include "app/pchat/requests/inbox_deletion.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <unordered_set>

#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/transport/join_all.hpp"
#include "app/pchat/transport/node_signing.hpp"
#include "core/node/store_request_form.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kTodelKey = "pchat:todel";

/// Replaces the stored list; an empty one removes the setting. The caller holds the mutex.
void write_todel_list(PchatService& service, const std::vector<core::NodeItem>& items) {
  if (items.empty()) {
    (void)service.config_delete(kTodelKey);
    return;
  }
  (void)service.config_set(kTodelKey, core::encode_node_item_list(items));
}

bool deleted_on_node(const NodeOutcome& outcome) {
  return outcome && (outcome->outcome.is<NodeHttpOutcome::Ok>() || outcome->outcome.is<NodeHttpOutcome::NotFound>());
}

/// One signed deletion on `node`, accounted in the node table: whether the node confirmed it.
p2p::Task<bool> delete_one(std::shared_ptr<PchatService> service, std::string node,
                           std::shared_ptr<const InboxKeys> keys, std::string id) {
  auto& env = service->env();
  const auto path = core::store_wire::store_path_inbox_item(keys->inbox.address, id);
  auto headers = sign_node_request(keys->inbox.keypair, NodeMethod::Delete, path, {}, env.host_now());
  if (!headers) {
    warn_clock_before_1970();
    co_return false;
  }
  const auto seq = env.host_network_seq();
  NodeRequest request{NodeMethod::Delete, path, std::move(*headers), {}, {}};
  auto calling = paced_node_call(service->transport(), node, [request] { return request; }, service->pacer(), kNoRetryPolicy);
  const auto outcome = node_outcome(co_await std::move(calling));
  service->note_node_failure(node, outcome, service->network_changed_since(seq));
  co_return deleted_on_node(outcome);
}

}  // namespace

std::vector<core::NodeItem> read_todel_list(PchatService& service) {
  const auto text = service.config_get(kTodelKey);
  return text ? core::parse_node_item_list(*text) : std::vector<core::NodeItem>{};
}

void queue_inbox_deletions(PchatService& service, const std::vector<core::NodeItem>& items) {
  std::lock_guard lock(service.todel_mutex());
  auto listed = read_todel_list(service);
  std::unordered_set<core::NodeItem, core::NodeItemHash> known(listed.begin(), listed.end());
  for (const auto& item : items) {
    if (known.insert(item).second) listed.push_back(item);
  }
  if (listed.size() > kTodelMaxEntries) listed.erase(listed.begin(), listed.end() - kTodelMaxEntries);
  write_todel_list(service, listed);
}

void remove_from_todel_list(PchatService& service, const std::vector<core::NodeItem>& items) {
  if (items.empty()) return;
  std::lock_guard lock(service.todel_mutex());
  auto listed = read_todel_list(service);
  std::erase_if(listed, [&](const core::NodeItem& entry) { return std::find(items.begin(), items.end(), entry) != items.end(); });
  write_todel_list(service, listed);
}

p2p::Task<std::uint64_t> delete_node_items(std::shared_ptr<PchatService> service, std::string node,
                                           std::vector<core::NodeItem> items) {
  std::uint64_t removed = 0;
  for (std::size_t start = 0; start < items.size(); start += kDeletionsAtOnce) {
    // The entries of a batch leave the list in one write once all of its answers are in.
    std::vector<core::NodeItem> settled;
    std::vector<core::NodeItem> asked;
    std::vector<p2p::BoxFuture<bool>> batch;
    for (std::size_t i = start; i < std::min(items.size(), start + kDeletionsAtOnce); ++i) {
      const auto& item = items[i];
      // Entries listed before addresses were kept belong to the current inbox.
      const auto keys = item.a.empty() ? service->current_inbox_keys() : service->inbox_keys_for_address(item.a);
      if (!keys) {
        spdlog::debug("[PCHAT] un ítem a borrar no es de ninguna de mis bandejas: se olvida");
        settled.push_back(item);
        continue;
      }
      asked.push_back(item);
      batch.push_back(p2p::boxed(delete_one(service, node, keys, item.i)));
    }
    auto joined = join_all(std::move(batch));
    const auto deleted = co_await std::move(joined);
    for (std::size_t i = 0; i < deleted.size(); ++i) {
      if (deleted[i]) settled.push_back(asked[i]);
    }
    remove_from_todel_list(*service, settled);
    removed += settled.size();
  }
  co_return removed;
}

p2p::Task<std::uint64_t> remove_read_inbox_items(std::shared_ptr<PchatService> service,
                                                 std::vector<core::NodeItem> items) {
  if (items.empty()) co_return 0;
  queue_inbox_deletions(*service, items);
  auto probing = probe_inbox_nodes(service);
  const auto offering = co_await std::move(probing);
  // The nodes in the order they first appear in the list, each with its entries in order.
  std::vector<std::pair<std::string, std::vector<core::NodeItem>>> groups;
  for (const auto& item : items) {
    if (std::find(offering.begin(), offering.end(), item.u) == offering.end()) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == item.u; });
    if (group == groups.end()) group = groups.insert(groups.end(), {item.u, {}});
    group->second.push_back(item);
  }
  std::uint64_t removed = 0;
  for (std::size_t start = 0; start < groups.size(); start += kNodeBatch) {
    std::vector<p2p::BoxFuture<std::uint64_t>> batch;
    for (std::size_t i = start; i < std::min(groups.size(), start + kNodeBatch); ++i) {
      batch.push_back(p2p::boxed(delete_node_items(service, groups[i].first, groups[i].second)));
    }
    auto joined = join_all(std::move(batch));
    for (const auto count : co_await std::move(joined)) removed += count;
  }
  co_return removed;
}

p2p::Task<void> delete_items_on_nodes(std::shared_ptr<PchatService> service, std::vector<core::NodeItem> items,
                                      p2p::Duration deadline) {
  if (items.empty()) co_return;
  auto bounded = p2p::within(p2p::boxed(remove_read_inbox_items(service, std::move(items))),
                             service->transport().timers->sleep(deadline));
  if (!co_await std::move(bounded)) {
    spdlog::debug("[PCHAT] el borrado en los nodos sigue en marcha; lo que falte queda anotado");
  }
}

}  // namespace corvetail::app::pchat
