/*
 * Empties the inbox of a retired epoch on the nodes that still answer. For each node it lists the
 * items page by page, deletes them, and puts a placeholder over the delivery record at the old
 * address. `sweep_retired_epoch` runs this on the living nodes in batches and adds up the
 * outcomes, reporting as done only the nodes both emptied and overwritten.
 */
#include "app/pchat/runtime/inbox_sweep.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/requests/inbox_deletion.hpp"
#include "app/pchat/requests/inbox_fetch.hpp"
#include "app/pchat/runtime/inbox_sweep_page.hpp"
#include "app/pchat/transport/join_all.hpp"
#include "core/node/store_request_form.hpp"
#include "core/records/node_item.hpp"

namespace corvetail::app::pchat {
namespace {

/// Senders that read this at the old address find no record to open.
const Bytes kSweepPlaceholderRecord{0x00};

// `complete` is true only when the listing reached the inbox's end; a listing cut short still
// carries the ids found so far, which are worth deleting.
struct SweepListing {
  std::vector<std::string> ids;
  bool complete = false;
};

/// None when the first page brings no answer of class `Ok`.
p2p::Task<std::optional<SweepListing>> list_old_inbox(std::shared_ptr<PchatService> service, std::string node,
                                                       std::shared_ptr<const InboxKeys> keys) {
  SweepListing listing;
  std::int64_t after = 0;
  // Bounds the work one node can cause: after the last allowed page the listing returns as
  // incomplete.
  for (std::uint32_t page = 0; page < kSweepPagesMax; ++page) {
    auto reading = read_inbox_page(service, node, keys, after);
    const auto outcome = co_await std::move(reading);
    if (!accepted(outcome)) {
      if (page == 0) co_return std::nullopt;
      co_return listing;
    }
    auto read = read_sweep_page(outcome->response.body, after);
    listing.ids.insert(listing.ids.end(), std::make_move_iterator(read.ids.begin()),
                       std::make_move_iterator(read.ids.end()));
    // A page with fewer entries than a full one is the last. The entry count decides, not the
    // number of ids taken from the page.
    if (read.entries < kInboxPageItems) {
      listing.complete = true;
      co_return listing;
    }
    // A full page that does not move the position would be read again and again.
    if (read.highest <= after) co_return listing;
    after = read.highest;
  }
  co_return listing;
}

p2p::Task<bool> put_sweep_placeholder(std::shared_ptr<PchatService> service, std::string node,
                                      std::shared_ptr<const InboxKeys> keys) {
  NodeOpSpec spec{core::store_wire::store_path_inbox_delivery(keys->inbox.address), kSweepPlaceholderRecord, true,
                  NodeMethod::Put};
  auto calling = call_nodes_concurrently(service, {node}, std::move(spec), keys->inbox.keypair);
  const auto outcomes = co_await std::move(calling);
  // No outcome at all counts as not cleared.
  co_return !outcomes.empty() && accepted(outcomes.front().second);
}

}  // namespace

p2p::Task<SweepOutcome> sweep_old_inbox_on_node(std::string node, std::shared_ptr<PchatService> service,
                                                std::shared_ptr<const InboxKeys> keys) {
  SweepOutcome outcome;
  auto listing = list_old_inbox(service, node, keys);
  if (auto listed = co_await std::move(listing)) {
    if (!listed->ids.empty()) {
      std::vector<core::NodeItem> items;
      for (const auto& id : listed->ids) items.push_back({node, keys->inbox.address, id});
      auto removing = remove_read_inbox_items(service, std::move(items));
      outcome.deleted = co_await std::move(removing);
    }
    // Five ids listed and four deleted leave the node incomplete; an empty inbox read to its end
    // is complete, with 0 equal to 0.
    outcome.complete = listed->complete && outcome.deleted == listed->ids.size();
  }
  // Put even when the listing failed or items remain, so clearing does not depend on the
  // deletions.
  auto clearing = put_sweep_placeholder(service, node, keys);
  outcome.cleared = co_await std::move(clearing);
  co_return outcome;
}

p2p::Task<EpochSweep> sweep_retired_epoch(std::shared_ptr<PchatService> service, std::uint32_t epoch,
                                          std::vector<std::string> nodes) {
  auto probing = probe_inbox_nodes(service);
  const auto alive = co_await std::move(probing);
  // Nodes dropped here never reach `done_nodes`, so the caller can tell that they were not swept.
  std::erase_if(nodes, [&](const std::string& node) { return std::ranges::find(alive, node) == alive.end(); });
  EpochSweep sweep;
  if (nodes.empty()) co_return sweep;
  const auto keys = service->inbox_keys_of_epoch(epoch);
  // A batch is awaited whole before the next starts, so at most `kNodeBatch` nodes are swept at
  // once.
  for (std::size_t start = 0; start < nodes.size(); start += kNodeBatch) {
    const auto end = std::min(nodes.size(), start + kNodeBatch);
    std::vector<p2p::BoxFuture<SweepOutcome>> batch;
    for (std::size_t i = start; i < end; ++i) batch.push_back(p2p::boxed(sweep_old_inbox_on_node(nodes[i], service, keys)));
    auto joined = join_all(std::move(batch));
    const auto outcomes = co_await std::move(joined);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      // Deletions count even from a node left incomplete.
      sweep.deleted += outcomes[i].deleted;
      if (!outcomes[i].complete) continue;
      ++sweep.complete_nodes;
      // Outcomes are numbered within their batch: in one starting at 8, outcome 1 belongs to
      // `nodes[9]`. A node that is complete but not cleared raises the count above without being
      // listed as done.
      if (outcomes[i].cleared) sweep.done_nodes.push_back(nodes[start + i]);
    }
  }
  co_return sweep;
}

}  // namespace corvetail::app::pchat
