#pragma once
// The to-delete list: the inbox items read and still to be deleted on their nodes, oldest
// first. Whatever goes on a node's list must never stop the reading of anything, so the list
// is bounded three ways, each applied whenever entries are added:
//
//   - age: an entry goes 30 days after it was listed. A node drops an item 30 days after it
//     was written, which was before it was read, so by then there is nothing left to delete;
//   - per node: at most 2,000 entries of one node (as many as one inbox holds there), and a
//     node's entries never take another node's room: beyond that, its own entries go, those
//     set apart first, then its oldest;
//   - in all: at most 4,000 entries; beyond that, entries set apart go first, one at a time
//     from the node holding most of them, then the oldest of the node holding most entries.
//
// An entry is set apart when its node refused to delete it (any answer but a deletion, "not
// found" or 429 "too many requests"; or no answer while the network held still) or did not
// offer an inbox when its deletion was due (inbox_deletion.hpp). Only entries not set apart
// hold back the reading of their node (the inbox poll reads a node's new items while that
// node's room lasts), so a node that will not delete slows no one's reading, its own included.
//
// Stored form: one setting per entry, so that a change writes only the entries it changes
// (draining the list deletes eight entries a batch, never rewriting the rest). The key is
// "pchat:todel:" and 32 hex digits of the SHA-256 of the entry's three texts; the value its
// compact JSON {"u": node, "a": inbox address, "i": item id, "t": when listed (Unix seconds),
// "n": its place in the list}, with "r": 1 on an entry set apart. Earlier versions kept the
// whole list as one JSON array in the setting "pchat:todel" (entries with "t" and "r", entries
// without them, or pairs [node, item id]): the first access moves such a list into the current
// form, its entries listed now where they carry no time, and removes the old setting.
//
// Every change runs under the service's to-delete mutex, in one transaction, so a poll and a
// command changing the list at the same moment keep each other's entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "core/records/node_item.hpp"

namespace corvetail::app::pchat {

/// As many as one inbox holds on a node, so that a pass reading a whole flood can list all of it.
inline constexpr std::size_t kTodelEntriesPerNode = 2'000;
/// Two nodes' worth.
inline constexpr std::size_t kTodelMaxEntries = 4'000;
/// The nodes' own keeping time of an item.
inline constexpr std::int64_t kTodelEntryLifetime = 2'592'000;

struct TodelEntry {
  core::NodeItem item;
  /// Unix seconds.
  std::int64_t listed_at = 0;
  /// Its node refused the deletion or offered no inbox: it holds back no reading.
  bool apart = false;

  bool operator==(const TodelEntry&) const = default;
};

/// The entries of a whole list as earlier versions stored it, in any of its forms, older ones
/// listed at `now`; empty for anything else.
std::vector<TodelEntry> parse_todel_entries(std::string_view text, std::int64_t now);
/// Applies the three bounds above at `now`, keeping the order of what stays.
void bound_todel_entries(std::vector<TodelEntry>& entries, std::int64_t now);

/// The list as stored, in order and within its bounds now; empty when there is none.
std::vector<TodelEntry> read_todel_entries(PchatService& service);
/// Its items.
std::vector<core::NodeItem> read_todel_list(PchatService& service);
/// Appends the entries not listed yet, in order, listed now and not set apart; then bounds the
/// list, removing what the bounds drop.
void queue_inbox_deletions(PchatService& service, const std::vector<core::NodeItem>& items);
/// Drops every listed entry equal to one of `removed` and sets apart every one equal to one of
/// `set_apart`, in one transaction that writes only those entries.
void settle_todel_entries(PchatService& service, const std::vector<core::NodeItem>& removed,
                          const std::vector<core::NodeItem>& set_apart);
/// `settle_todel_entries` with nothing set apart.
void remove_from_todel_list(PchatService& service, const std::vector<core::NodeItem>& items);

}  // namespace corvetail::app::pchat
