#include "app/pchat/requests/todel_list.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <queue>
#include <unordered_set>

#include "core/records/node_item_object.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kTodelKey = "pchat:todel";

using ItemSet = std::unordered_set<core::NodeItem, core::NodeItemHash>;
using NodeCounts = std::map<std::string, std::size_t, std::less<>>;

/// The entries of the current stored form; none when one element is of another form.
std::optional<std::vector<TodelEntry>> current_form(const nlohmann::json& list, std::int64_t now) {
  std::vector<TodelEntry> entries;
  entries.reserve(list.size());
  for (const auto& value : list) {
    auto item = core::node_item_of_object(value);
    if (!item) return std::nullopt;
    TodelEntry entry{std::move(*item), now, false};
    if (const auto t = value.find("t"); t != value.end() && t->is_number_integer()) {
      if (t->is_number_unsigned()) {
        entry.listed_at = static_cast<std::int64_t>(std::min<std::uint64_t>(t->get<std::uint64_t>(), INT64_MAX));
      } else {
        entry.listed_at = t->get<std::int64_t>();
      }
    }
    if (const auto r = value.find("r"); r != value.end() && r->is_number_integer()) entry.apart = r->get<std::int64_t>() == 1;
    entries.push_back(std::move(entry));
  }
  return entries;
}

/// How many to take from each node so that `excess` go in all, always from the node left
/// holding the most (of equals, the one named last in byte order).
NodeCounts fair_cuts(const NodeCounts& held, std::size_t excess) {
  std::priority_queue<std::pair<std::size_t, std::string>> largest;
  for (const auto& [node, count] : held) {
    if (count > 0) largest.emplace(count, node);
  }
  NodeCounts cuts;
  for (; excess > 0 && !largest.empty(); --excess) {
    auto [count, node] = largest.top();
    largest.pop();
    ++cuts[node];
    if (count > 1) largest.emplace(count - 1, std::move(node));
  }
  return cuts;
}

/// Drops, of each node named in `cuts`, that many of its oldest entries set apart (`apart`) or
/// not set apart.
void drop_oldest(std::vector<TodelEntry>& entries, NodeCounts cuts, bool apart) {
  std::erase_if(entries, [&](const TodelEntry& entry) {
    if (entry.apart != apart) return false;
    const auto cut = cuts.find(entry.item.u);
    if (cut == cuts.end() || cut->second == 0) return false;
    --cut->second;
    return true;
  });
}

/// Replaces the stored list; an empty one removes the setting. The caller holds the mutex.
void write_todel_entries(PchatService& service, const std::vector<TodelEntry>& entries) {
  if (entries.empty()) {
    (void)service.config_delete(kTodelKey);
    return;
  }
  (void)service.config_set(kTodelKey, encode_todel_entries(entries));
}

}  // namespace

std::vector<TodelEntry> parse_todel_entries(std::string_view text, std::int64_t now) {
  const auto list = nlohmann::json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return {};
  if (auto entries = current_form(list, now)) return std::move(*entries);
  std::vector<TodelEntry> entries;
  for (auto& item : core::parse_node_item_list(text)) entries.push_back({std::move(item), now, false});
  return entries;
}

std::string encode_todel_entries(const std::vector<TodelEntry>& entries) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    nlohmann::ordered_json value = {{"u", entry.item.u}, {"a", entry.item.a}, {"i", entry.item.i}, {"t", entry.listed_at}};
    if (entry.apart) value["r"] = 1;
    list.push_back(std::move(value));
  }
  // Texts that are not UTF-8 cannot be written as JSON strings.
  try {
    return list.dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

void bound_todel_entries(std::vector<TodelEntry>& entries, std::int64_t now) {
  // A listing time ahead of the clock (the clock was set back) keeps its entry.
  std::erase_if(entries, [&](const TodelEntry& entry) { return now - entry.listed_at >= kTodelEntryLifetime; });

  NodeCounts held;
  NodeCounts apart;
  for (const auto& entry : entries) {
    ++held[entry.item.u];
    if (entry.apart) ++apart[entry.item.u];
  }
  // One node over its room gives up its own entries, those set apart first.
  NodeCounts apart_cuts;
  NodeCounts other_cuts;
  for (auto& [node, count] : held) {
    if (count <= kTodelEntriesPerNode) continue;
    const std::size_t excess = count - kTodelEntriesPerNode;
    const std::size_t from_apart = std::min(excess, apart[node]);
    apart_cuts[node] = from_apart;
    other_cuts[node] = excess - from_apart;
    apart[node] -= from_apart;
    count = kTodelEntriesPerNode;
  }
  if (!apart_cuts.empty()) {
    drop_oldest(entries, apart_cuts, true);
    drop_oldest(entries, other_cuts, false);
  }
  if (entries.size() <= kTodelMaxEntries) return;

  // Over the list's room: what nodes refused goes first, then what the largest holders listed.
  std::size_t excess = entries.size() - kTodelMaxEntries;
  auto cuts = fair_cuts(apart, excess);
  for (const auto& [node, cut] : cuts) {
    held[node] -= cut;
    excess -= cut;
  }
  drop_oldest(entries, cuts, true);
  // Nothing set apart is left now.
  if (excess > 0) drop_oldest(entries, fair_cuts(held, excess), false);
}

std::vector<TodelEntry> read_todel_entries(PchatService& service) {
  const auto text = service.config_get(kTodelKey);
  if (!text) return {};
  const auto now = service.env().host_now();
  auto entries = parse_todel_entries(*text, now);
  bound_todel_entries(entries, now);
  return entries;
}

std::vector<core::NodeItem> read_todel_list(PchatService& service) {
  std::vector<core::NodeItem> items;
  for (auto& entry : read_todel_entries(service)) items.push_back(std::move(entry.item));
  return items;
}

void queue_inbox_deletions(PchatService& service, const std::vector<core::NodeItem>& items) {
  std::lock_guard lock(service.todel_mutex());
  auto entries = read_todel_entries(service);
  ItemSet known;
  for (const auto& entry : entries) known.insert(entry.item);
  const auto now = service.env().host_now();
  for (const auto& item : items) {
    if (known.insert(item).second) entries.push_back({item, now, false});
  }
  bound_todel_entries(entries, now);
  write_todel_entries(service, entries);
}

void settle_todel_entries(PchatService& service, const std::vector<core::NodeItem>& removed,
                          const std::vector<core::NodeItem>& set_apart) {
  if (removed.empty() && set_apart.empty()) return;
  const ItemSet gone(removed.begin(), removed.end());
  const ItemSet refused(set_apart.begin(), set_apart.end());
  std::lock_guard lock(service.todel_mutex());
  auto entries = read_todel_entries(service);
  const std::size_t before = entries.size();
  std::erase_if(entries, [&](const TodelEntry& entry) { return gone.contains(entry.item); });
  bool changed = entries.size() != before;
  for (auto& entry : entries) {
    if (entry.apart || !refused.contains(entry.item)) continue;
    entry.apart = true;
    changed = true;
  }
  if (changed) write_todel_entries(service, entries);
}

void remove_from_todel_list(PchatService& service, const std::vector<core::NodeItem>& items) {
  settle_todel_entries(service, items, {});
}

}  // namespace corvetail::app::pchat
