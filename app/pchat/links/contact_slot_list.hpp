#pragma once
// What this device remembers of its contact slots between passes, all in the chat's settings:
//   "pchat:slot:<group id>"     the group's slot number, decimal text; anything but 0 to 3
//                               (blanks around it and a leading '+' allowed) reads as 0;
//   "pchat:contacts"            the slot list: one compact JSON object from slot address to
//                               {"e": epoch, "t": written at, "g": group id, "d": partial
//                               deletions, "n": [node short hashes]}, members in that order;
//                               one entry missing a member or holding another type makes the
//                               whole list read as empty (the next save replaces it);
//   "pchat:allow_from_groups"   "0" switches requests through groups off; anything else is on.
// A node short hash is the first 4 bytes of SHA-256 over the node's address text, as 8
// lower-case hex digits: the list names nodes without spelling out where they are.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

/// One slot this device wrote.
struct SlotEntry {
  std::uint32_t e = 0;
  std::int64_t t = 0;
  std::string g;
  std::uint32_t d = 0;
  std::vector<std::string> n;
  bool operator==(const SlotEntry&) const = default;
};

/// By slot address, in ascending byte order.
using SlotList = std::map<std::string, SlotEntry>;

/// A slot older than this (20 days) is written again.
inline constexpr std::int64_t kSlotMaxAge = 1'728'000;

std::uint8_t slot_number_of(PchatService& service, std::string_view group_id);
/// A failed write is logged by the settings accessor.
void store_slot_number(PchatService& service, std::string_view group_id, std::uint8_t slot);

/// Empty when absent or unreadable.
SlotList load_slot_list(PchatService& service);
/// A list that cannot be encoded is warned and the stored one kept.
void save_slot_list(PchatService& service, const SlotList& list);

std::string node_short_hash(std::string_view node);

/// Whether `entry` still stands for the group's slot at `now`: this epoch, this group, at
/// most 20 days old (a time that cannot be compared counts as old).
bool slot_entry_current(const SlotEntry& entry, std::uint32_t epoch, std::string_view group_id, std::int64_t now);

/// The listed addresses, in order, that are not in `current`.
std::vector<std::string> stale_slot_addresses(const SlotList& list, const std::set<std::string>& current);

/// The probed nodes, in probe order, outside `failed` and, unless `refresh`, not yet holding
/// the slot at `address` by its entry (all of them when it has none).
std::vector<std::string> slot_target_nodes(const std::vector<std::string>& probed, const std::set<std::string>& failed,
                                           bool refresh, const SlotList& list, const std::string& address);

/// The short hash of each node that accepted, in outcome order.
std::vector<std::string> short_node_hashes(const NodeOutcomes& outcomes);

}  // namespace corvetail::app::pchat
