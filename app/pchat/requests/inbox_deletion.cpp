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

using ItemSet = std::unordered_set<core::NodeItem, core::NodeItemHash>;

enum class DeletionAnswer {
  Deleted,
  /// 429, no answer while the network changed, or a clock before 1970: the node is not to blame.
  Busy,
  Refused,
};

DeletionAnswer deletion_answer(const NodeOutcome& outcome, bool network_changed) {
  if (!outcome) return network_changed ? DeletionAnswer::Busy : DeletionAnswer::Refused;
  const auto& answer = outcome->outcome;
  if (answer.is<NodeHttpOutcome::Ok>() || answer.is<NodeHttpOutcome::NotFound>()) return DeletionAnswer::Deleted;
  if (answer.is<NodeHttpOutcome::RateLimited>()) return DeletionAnswer::Busy;
  return DeletionAnswer::Refused;
}

/// One signed deletion on `node`, accounted in the node table.
p2p::Task<DeletionAnswer> delete_one(std::shared_ptr<PchatService> service, std::string node,
                                     std::shared_ptr<const InboxKeys> keys, std::string id) {
  auto& env = service->env();
  const auto path = core::store_wire::store_path_inbox_item(keys->inbox.address, id);
  auto headers = sign_node_request(keys->inbox.keypair, NodeMethod::Delete, path, {}, env.host_now());
  if (!headers) {
    warn_clock_before_1970();
    co_return DeletionAnswer::Busy;
  }
  const auto seq = env.host_network_seq();
  NodeRequest request{NodeMethod::Delete, path, std::move(*headers), {}, {}};
  auto calling = paced_node_call(service->transport(), node, [request] { return request; }, service->pacer(), kNoRetryPolicy);
  const auto outcome = node_outcome(co_await std::move(calling));
  const bool network_changed = service->network_changed_since(seq);
  service->note_node_failure(node, outcome, network_changed);
  co_return deletion_answer(outcome, network_changed);
}

struct BatchOutcome {
  /// To leave the list: deleted on the node, or of no inbox of mine (no node asked).
  std::vector<core::NodeItem> settled;
  std::vector<core::NodeItem> refused;
  std::size_t asked = 0;
  std::size_t deleted = 0;

  /// The node deleted something, or was not asked.
  bool node_deletes() const { return asked == 0 || deleted > 0; }
  /// Nothing deleted and something refused: the node will not delete.
  bool node_refuses() const { return !node_deletes() && !refused.empty(); }
};

/// `items`, all of `node`, at once.
p2p::Task<BatchOutcome> delete_batch(std::shared_ptr<PchatService> service, std::string node,
                                     std::vector<core::NodeItem> items) {
  BatchOutcome outcome;
  std::vector<core::NodeItem> asked;
  std::vector<p2p::BoxFuture<DeletionAnswer>> calls;
  for (auto& item : items) {
    // Entries listed before addresses were kept belong to the current inbox.
    const auto keys = item.a.empty() ? service->current_inbox_keys() : service->inbox_keys_for_address(item.a);
    if (!keys) {
      spdlog::debug("[PCHAT] un ítem a borrar no es de ninguna de mis bandejas: se olvida");
      outcome.settled.push_back(std::move(item));
      continue;
    }
    calls.push_back(p2p::boxed(delete_one(service, node, keys, item.i)));
    asked.push_back(std::move(item));
  }
  outcome.asked = asked.size();
  auto joined = join_all(std::move(calls));
  const auto answers = co_await std::move(joined);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (answers[i] == DeletionAnswer::Deleted) {
      ++outcome.deleted;
      outcome.settled.push_back(std::move(asked[i]));
    } else if (answers[i] == DeletionAnswer::Refused) {
      outcome.refused.push_back(std::move(asked[i]));
    }
  }
  co_return outcome;
}

std::vector<core::NodeItem> slice(const std::vector<core::NodeItem>& items, std::size_t start, std::size_t count) {
  start = std::min(start, items.size());
  const auto end = std::min(items.size(), start + count);
  return {items.begin() + static_cast<std::ptrdiff_t>(start), items.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

p2p::Task<std::uint64_t> delete_node_items(std::shared_ptr<PchatService> service, std::string node,
                                           std::vector<core::NodeItem> items) {
  ItemSet listed_apart;
  for (auto& entry : read_todel_entries(*service)) {
    if (entry.apart) listed_apart.insert(std::move(entry.item));
  }
  std::vector<core::NodeItem> fresh;
  std::vector<core::NodeItem> apart;
  for (auto& item : items) (listed_apart.contains(item) ? apart : fresh).push_back(std::move(item));

  // The entries of a batch leave the list, or are set apart, in one write once all of its
  // answers are in.
  std::uint64_t removed = 0;
  for (std::size_t start = 0; start < fresh.size(); start += kDeletionsAtOnce) {
    auto deleting = delete_batch(service, node, slice(fresh, start, kDeletionsAtOnce));
    auto outcome = co_await std::move(deleting);
    removed += outcome.settled.size();
    if (outcome.node_refuses()) {
      // Asking the rest would only be refused too: all of this round that is still listed
      // (the ones not asked yet, the ones answered 429) waits apart, with the older ones.
      spdlog::debug("[PCHAT] {} no borra: lo que le queda por borrar queda aparte", node);
      settle_todel_entries(*service, outcome.settled, fresh);
      co_return removed;
    }
    settle_todel_entries(*service, outcome.settled, outcome.refused);
  }
  // Entries set apart: the first alone, the others only while the node deletes.
  for (std::size_t start = 0, count = 1; start < apart.size(); start += count, count = kDeletionsAtOnce) {
    auto deleting = delete_batch(service, node, slice(apart, start, count));
    const auto outcome = co_await std::move(deleting);
    removed += outcome.settled.size();
    remove_from_todel_list(*service, outcome.settled);
    if (!outcome.node_deletes()) break;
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
  std::vector<core::NodeItem> away;
  for (const auto& item : items) {
    if (std::find(offering.begin(), offering.end(), item.u) == offering.end()) {
      away.push_back(item);
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == item.u; });
    if (group == groups.end()) group = groups.insert(groups.end(), {item.u, {}});
    group->second.push_back(item);
  }
  // Entries of a node gone hold back no reading when it comes back.
  settle_todel_entries(*service, {}, away);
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
