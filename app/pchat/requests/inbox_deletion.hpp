#pragma once
// Deleting items read from the user's inbox on the delivery nodes. Whatever is to be deleted
// first goes into the to-delete list, the setting "pchat:todel" (at most 2,000 entries, the
// newest kept), and leaves it only when its node confirms the deletion (2xx, or 404
// "not_found") or when its address belongs to none of the user's inboxes. A node is asked
// eight deletions at a time, and the list is written once per eight, so that a flood of junk
// in the inbox is cleared as fast as the node takes deletions. A deletion cut short
// by its deadline or by the end of the program loses nothing: the next inbox poll hands the
// whole list over again.
//
// Every change of the list reads, changes and writes the whole setting under the service's
// to-delete mutex, so a poll and a command deleting at the same moment keep each other's
// entries.
//
//   auto deleting = delete_items_on_nodes(service, request_copies, kUserDeletionDeadline);
//   co_await std::move(deleting);   // at most 5 s; what is left stays listed
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "core/records/node_item.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// As many as one inbox holds on a node, so that a pass reading a whole flood can list all of it.
inline constexpr std::size_t kTodelMaxEntries = 2'000;
/// Deletions in flight on one node at once.
inline constexpr std::size_t kDeletionsAtOnce = 8;
/// For background work: the inbox poll, the expiry of old requests.
inline constexpr p2p::Duration kPollDeletionDeadline = std::chrono::seconds(30);
/// Where the user waits: accepting or blocking a request.
inline constexpr p2p::Duration kUserDeletionDeadline = std::chrono::seconds(5);

/// The list as stored; empty when absent or unreadable.
std::vector<core::NodeItem> read_todel_list(PchatService& service);
/// Appends the entries not listed yet, in order, then keeps the newest `kTodelMaxEntries`.
void queue_inbox_deletions(PchatService& service, const std::vector<core::NodeItem>& items);
/// Drops every listed entry equal to one of `items`; the setting goes when the list empties.
void remove_from_todel_list(PchatService& service, const std::vector<core::NodeItem>& items);

/// Deletes `items`, all of `node`, eight at a time: how many left the list.
p2p::Task<std::uint64_t> delete_node_items(std::shared_ptr<PchatService> service, std::string node,
                                           std::vector<core::NodeItem> items);
/// Lists `items`, then deletes them on the nodes offering an inbox now, eight nodes at a time
/// (the entries of other nodes stay listed): how many left the list.
p2p::Task<std::uint64_t> remove_read_inbox_items(std::shared_ptr<PchatService> service,
                                                 std::vector<core::NodeItem> items);
/// `remove_read_inbox_items` until it ends or `deadline` passes.
p2p::Task<void> delete_items_on_nodes(std::shared_ptr<PchatService> service, std::vector<core::NodeItem> items,
                                      p2p::Duration deadline);

}  // namespace corvetail::app::pchat
