#pragma once
// Deleting items read from the user's inbox on the delivery nodes. Whatever is to be deleted
// first goes into the to-delete list (todel_list.hpp), and leaves it only when its node
// confirms the deletion (2xx, or 404 "not_found") or when its address belongs to none of the
// user's inboxes. A node is asked eight deletions at a time, and the list is written once per
// eight, so that a flood of junk in the inbox is cleared as fast as the node takes deletions.
// A deletion cut short by its deadline or by the end of the program loses nothing: the next
// inbox poll hands the whole list over again.
//
// A node that does not delete is found out at its first refusals and costs little after:
//   - an entry the node refused is set apart; when a batch of eight brings no deletion and a
//     refusal, the node refuses: the round ends there, and every entry of the round still
//     listed is set apart, asked or not;
//   - the entries of a node not offering an inbox are set apart;
//   - entries set apart are tried after the others, and the first of them alone: only when
//     the node deletes that one do the rest follow, eight at a time, while batches still
//     bring deletions.
// A 429 ("too many requests") is no refusal: the node asks for time, and the entry stays as it
// was for the next round.
//
//   auto deleting = delete_items_on_nodes(service, request_copies, kUserDeletionDeadline);
//   co_await std::move(deleting);   // at most 5 s; what is left stays listed
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/pchat/requests/todel_list.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/records/node_item.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// Deletions in flight on one node at once.
inline constexpr std::size_t kDeletionsAtOnce = 8;
/// For background work: the inbox poll, the expiry of old requests.
inline constexpr p2p::Duration kPollDeletionDeadline = std::chrono::seconds(30);
/// Where the user waits: accepting or blocking a request.
inline constexpr p2p::Duration kUserDeletionDeadline = std::chrono::seconds(5);

/// Deletes `items`, all of `node`, eight at a time, those set apart last: how many left the list.
p2p::Task<std::uint64_t> delete_node_items(std::shared_ptr<PchatService> service, std::string node,
                                           std::vector<core::NodeItem> items);
/// Lists `items`, then deletes them on the nodes offering an inbox now, eight nodes at a time
/// (the entries of other nodes stay listed, set apart): how many left the list.
p2p::Task<std::uint64_t> remove_read_inbox_items(std::shared_ptr<PchatService> service,
                                                 std::vector<core::NodeItem> items);
/// `remove_read_inbox_items` until it ends or `deadline` passes.
p2p::Task<void> delete_items_on_nodes(std::shared_ptr<PchatService> service, std::vector<core::NodeItem> items,
                                      p2p::Duration deadline);

}  // namespace corvetail::app::pchat
