/*
 * Writes and reads lists of node items as JSON text. `encode_node_item_list` writes objects, while
 * `parse_node_item_list` takes objects, three-string arrays and an older two-string form. Parsing
 * is all or nothing: malformed text or one element that does not fit yields an empty list, not an
 * error or a partial result. A hash over an item's three texts and a shape check for inbox item
 * ids stand beside them.
 */
#include "core/records/node_item.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>

#include "core/records/node_item_object.hpp"

namespace corvetail::core {
namespace {

using nlohmann::json;

/// The array at the top of `text`, or none; `repeated` tells whether an object inside it named
/// one member twice (the parser would keep the last silently).
std::optional<json> parse_top_array(std::string_view text, bool& repeated) {
  std::set<std::string> members;
  repeated = false;
  auto parsed = json::parse(
      text,
      [&](int depth, json::parse_event_t event, json& value) {
        // Elements of the top array open at depth 1 and their keys come at depth 2, so repeats
        // nested deeper are not counted. `[{"u":"x","u":"y"}]` sets the flag at the second `u`.
        if (depth == 1 && event == json::parse_event_t::object_start) members.clear();
        if (depth == 2 && event == json::parse_event_t::key && !members.insert(value.get<std::string>()).second) {
          repeated = true;
        }
        return true;
      },
      false);
  // With exceptions turned off, malformed text comes back as a discarded value.
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  return parsed;
}

std::optional<NodeItem> node_item_from(const json& value) {
  if (value.is_array()) {
    if (value.size() != 3 || !value[0].is_string() || !value[1].is_string() || !value[2].is_string()) return std::nullopt;
    return NodeItem{value[0].get<std::string>(), value[1].get<std::string>(), value[2].get<std::string>()};
  }
  return node_item_of_object(value);
}

std::optional<std::vector<NodeItem>> items_of(const json& list) {
  std::vector<NodeItem> items;
  for (const auto& value : list) {
    auto item = node_item_from(value);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

// `["x","y"]` becomes u `x`, a empty and i `y`. A three-string array fails here, so the older form
// cannot be mixed with the others.
std::optional<std::vector<NodeItem>> items_of_older_form(const json& list) {
  std::vector<NodeItem> items;
  for (const auto& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
    items.push_back(NodeItem{pair[0].get<std::string>(), "", pair[1].get<std::string>()});
  }
  return items;
}

}  // namespace

bool is_inbox_item_id(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<NodeItem> node_item_of_object(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto u = value.find("u");
  const auto a = value.find("a");
  const auto i = value.find("i");
  if (u == value.end() || a == value.end() || i == value.end() || !u->is_string() || !a->is_string() || !i->is_string()) {
    return std::nullopt;
  }
  return NodeItem{u->get<std::string>(), a->get<std::string>(), i->get<std::string>()};
}

std::size_t NodeItemHash::operator()(const NodeItem& item) const {
  const std::hash<std::string_view> hash;
  std::size_t seed = hash(item.u);
  // Each part is mixed with the seed so far, so swapping `a` and `i` normally changes the hash.
  for (const auto* part : {&item.a, &item.i}) seed ^= hash(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

std::string encode_node_item_list(const std::vector<NodeItem>& items) {
  // `ordered_json` keeps the members as u, a, i; plain `json` would sort them a, i, u.
  auto list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back({{"u", item.u}, {"a", item.a}, {"i", item.i}});
  // Texts that are not UTF-8 cannot be written as JSON strings.
  try {
    return list.dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

std::vector<NodeItem> parse_node_item_list(std::string_view text) {
  bool repeated = false;
  const auto list = parse_top_array(text, repeated);
  if (!list) return {};
  // After a repeated member only the older form is tried, and that admits no objects, so such a
  // list comes out empty.
  if (!repeated) {
    if (auto items = items_of(*list)) return std::move(*items);
  }
  if (auto items = items_of_older_form(*list)) return std::move(*items);
  return {};
}

}  // namespace corvetail::core
