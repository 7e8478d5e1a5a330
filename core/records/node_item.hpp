#pragma once
// NodeItem: one item of one inbox on one delivery node, kept wherever the item must be found
// again on its node later (a chat request's copies, the to-delete list). Two are the same item
// when their three texts are equal byte for byte.
//
// Written as {"u":node,"a":inbox address,"i":item id}, lists as one compact JSON array. Read
// from that object with its three string members once each, in any order, other members
// skipped; or from an array of exactly three strings. A list stored before inbox addresses
// were kept, pairs [node, item id], reads with an empty address (the current inbox).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::core {

struct NodeItem {
  std::string u;  ///< the node, as the node table names it
  std::string a;  ///< the inbox address; empty: the inbox of the current epoch
  std::string i;  ///< the item's id on that node

  bool operator==(const NodeItem&) const = default;
};

struct NodeItemHash {
  std::size_t operator()(const NodeItem& item) const;
};

/// An item id as inbox nodes give them out: exactly 32 lower-case hexadecimal digits. The inbox
/// poll takes in, and the sweep of an old inbox deletes, only items whose id passes.
bool is_inbox_item_id(std::string_view text);

/// "[]" for an empty list.
std::string encode_node_item_list(const std::vector<NodeItem>& items);
/// The list in either stored form; empty for anything else (no error is reported).
std::vector<NodeItem> parse_node_item_list(std::string_view text);

}  // namespace corvetail::core
