#include "app/pchat/requests/todel_list.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "core/crypto/sha256.hpp"
#include "core/records/node_item_object.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

/// The whole list, as earlier versions kept it.
constexpr std::string_view kTodelKey = "pchat:todel";
/// One setting per entry.
constexpr std::string_view kTodelPrefix = "pchat:todel:";

using NodeCounts = std::map<std::string, std::size_t, std::less<>>;

/// A JSON integer, one past the signed range read as its largest value.
std::optional<std::int64_t> todel_integer(const nlohmann::json& value, const char* name) {
  const auto member = value.find(name);
  if (member == value.end() || !member->is_number_integer()) return std::nullopt;
  if (member->is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(member->get<std::uint64_t>(), INT64_MAX));
  }
  return member->get<std::int64_t>();
}

/// The entry an object of the current form holds, listed at `now` when it carries no time;
/// none when it is no entry, or carries no time and there is no `now`.
std::optional<TodelEntry> entry_of(const nlohmann::json& value, std::optional<std::int64_t> now) {
  auto item = core::node_item_of_object(value);
  const auto listed_at = todel_integer(value, "t");
  if (!item || !(listed_at || now)) return std::nullopt;
  return TodelEntry{std::move(*item), listed_at ? *listed_at : *now, todel_integer(value, "r") == 1};
}

/// The entries of the current stored form; none when one element is of another form.
std::optional<std::vector<TodelEntry>> current_form(const nlohmann::json& list, std::int64_t now) {
  std::vector<TodelEntry> entries;
  entries.reserve(list.size());
  for (const auto& value : list) {
    auto entry = entry_of(value, now);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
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

}  // namespace

std::vector<TodelEntry> parse_todel_entries(std::string_view text, std::int64_t now) {
  const auto list = nlohmann::json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return {};
  if (auto entries = current_form(list, now)) return std::move(*entries);
  std::vector<TodelEntry> entries;
  for (auto& item : core::parse_node_item_list(text)) entries.push_back({std::move(item), now, false});
  return entries;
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

// ---- the stored entries --------------------------------------------------------------------

namespace {

/// A stored entry: its setting's key and its place in the list.
struct TodelRow {
  std::string key;
  std::int64_t place = 0;
  TodelEntry entry;
};

/// The setting of `item`: the prefix and 32 hex digits of the SHA-256 of its three texts, each
/// after its length, so that no two items share one.
std::string todel_row_key(const core::NodeItem& item) {
  core::Sha256 digest;
  for (const std::string* text : {&item.u, &item.a, &item.i}) {
    std::uint8_t length[8];
    for (std::size_t b = 0; b < 8; ++b) length[b] = static_cast<std::uint8_t>(text->size() >> (8 * b));
    digest.update(ByteView(length, 8)).update(as_bytes(*text));
  }
  const auto sum = digest.finish();
  return std::string(kTodelPrefix) + hex_encode(ByteView(sum.data(), 16));
}

/// None when a text cannot be written as JSON (it is not UTF-8): such an entry is not kept.
std::optional<std::string> todel_row_value(const TodelEntry& entry, std::int64_t place) {
  nlohmann::ordered_json value = {{"u", entry.item.u}, {"a", entry.item.a}, {"i", entry.item.i},
                                  {"t", entry.listed_at}, {"n", place}};
  if (entry.apart) value["r"] = 1;
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

/// The entry a setting holds; none for anything that is not an entry of the current form.
std::optional<TodelRow> parse_todel_row(std::string key, std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto entry = entry_of(value, std::nullopt);
  const auto place = todel_integer(value, "n");
  if (!entry || !place) return std::nullopt;
  return TodelRow{std::move(key), *place, std::move(*entry)};
}

/// What is stored, in list order, with the keys of settings under the prefix that hold no entry
/// of their own.
struct StoredTodel {
  std::vector<TodelRow> rows;
  std::vector<std::string> unreadable;
};

/// Moves a list that an earlier version kept in one setting into one setting per entry, after
/// the entries already stored that way. The caller holds the mutex.
void move_older_list(PchatService& service) {
  const auto text = service.config_get(kTodelKey);
  if (!text) return;
  auto& store = *service.env().host_store();
  auto stored = core::list_config_prefix(store, kTodelPrefix);
  std::unordered_set<std::string> present;
  std::int64_t place = 0;
  if (stored) {
    for (auto& [key, value] : *stored) {
      if (auto row = parse_todel_row(key, value)) place = std::max(place, row->place + 1);
      present.insert(std::move(key));
    }
  }
  std::vector<core::ConfigPair> written;
  for (const auto& entry : parse_todel_entries(*text, service.env().host_now())) {
    auto key = todel_row_key(entry.item);
    if (!present.insert(key).second) continue;
    if (auto value = todel_row_value(entry, place)) written.emplace_back(std::move(key), std::move(*value)), ++place;
  }
  if (auto moved = core::change_config_keys(store, written, {std::string(kTodelKey)}); !moved) {
    spdlog::warn("[PCHAT] no se pudo pasar la lista de borrados a su forma nueva: {}", moved.error().message);
  }
}

/// The stored list, in order. The caller holds the mutex.
StoredTodel load_todel_rows(PchatService& service) {
  move_older_list(service);
  StoredTodel list;
  auto stored = core::list_config_prefix(*service.env().host_store(), kTodelPrefix);
  if (!stored) {
    spdlog::warn("[PCHAT] no se pudo leer la lista de borrados: {}", stored.error().message);
    return list;
  }
  for (auto& [key, value] : *stored) {
    // A row whose key is not its item's would never be found again to be removed.
    if (auto row = parse_todel_row(key, value); row && todel_row_key(row->entry.item) == row->key) {
      list.rows.push_back(std::move(*row));
    } else {
      list.unreadable.push_back(std::move(key));
    }
  }
  std::stable_sort(list.rows.begin(), list.rows.end(),
                   [](const TodelRow& a, const TodelRow& b) { return a.place < b.place; });
  return list;
}

void change_todel_rows(PchatService& service, const std::vector<core::ConfigPair>& written,
                       const std::vector<std::string>& removed) {
  if (auto changed = core::change_config_keys(*service.env().host_store(), written, removed); !changed) {
    spdlog::warn("[PCHAT] no se pudo guardar la lista de borrados: {}", changed.error().message);
  }
}

std::vector<TodelEntry> bounded_todel_entries(PchatService& service) {
  std::vector<TodelEntry> entries;
  for (auto& row : load_todel_rows(service).rows) entries.push_back(std::move(row.entry));
  bound_todel_entries(entries, service.env().host_now());
  return entries;
}

}  // namespace

std::vector<TodelEntry> read_todel_entries(PchatService& service) {
  std::lock_guard lock(service.todel_mutex());
  return bounded_todel_entries(service);
}

std::vector<core::NodeItem> read_todel_list(PchatService& service) {
  std::vector<core::NodeItem> items;
  for (auto& entry : read_todel_entries(service)) items.push_back(std::move(entry.item));
  return items;
}

void queue_inbox_deletions(PchatService& service, const std::vector<core::NodeItem>& items) {
  std::lock_guard lock(service.todel_mutex());
  auto stored = load_todel_rows(service);
  std::vector<TodelEntry> entries;
  // Each entry's setting, its hash taken once; and each setting's place.
  std::unordered_map<core::NodeItem, std::string, core::NodeItemHash> keys;
  std::unordered_map<std::string, std::int64_t> places;
  std::int64_t place = 0;
  for (auto& row : stored.rows) {
    place = std::max(place, row.place + 1);
    places.emplace(row.key, row.place);
    keys.emplace(row.entry.item, std::move(row.key));
    entries.push_back(std::move(row.entry));
  }
  // New entries take the places after the last, in order.
  const auto now = service.env().host_now();
  std::unordered_set<std::string> fresh;
  for (const auto& item : items) {
    auto key = todel_row_key(item);
    if (!places.try_emplace(key, place).second) continue;
    entries.push_back({item, now, false}), ++place;
    fresh.insert(key);
    keys.emplace(item, std::move(key));
  }

  bound_todel_entries(entries, now);
  // Only what changes is written: the new entries that stay, and the removal of those that go.
  std::unordered_set<std::string> kept;
  std::vector<core::ConfigPair> written;
  for (const auto& entry : entries) {
    const auto& key = keys.at(entry.item);
    if (fresh.contains(key)) {
      if (auto value = todel_row_value(entry, places.at(key))) written.emplace_back(key, std::move(*value));
    }
    kept.insert(key);
  }
  std::vector<std::string> removed = std::move(stored.unreadable);
  for (const auto& [key, at] : places) {
    if (!kept.contains(key) && !fresh.contains(key)) removed.push_back(key);
  }
  change_todel_rows(service, written, removed);
}

void settle_todel_entries(PchatService& service, const std::vector<core::NodeItem>& removed,
                          const std::vector<core::NodeItem>& set_apart) {
  if (removed.empty() && set_apart.empty()) return;
  std::lock_guard lock(service.todel_mutex());
  move_older_list(service);
  std::vector<std::string> gone;
  for (const auto& item : removed) gone.push_back(todel_row_key(item));
  const std::unordered_set<std::string> leaving(gone.begin(), gone.end());
  // An entry set apart keeps its time and place: only its own setting is read and written.
  std::vector<core::ConfigPair> written;
  for (const auto& item : set_apart) {
    auto key = todel_row_key(item);
    if (leaving.contains(key)) continue;
    const auto text = service.config_get(key);
    if (!text) continue;
    auto row = parse_todel_row(key, *text);
    if (!row || row->entry.apart) continue;
    row->entry.apart = true;
    if (auto value = todel_row_value(row->entry, row->place)) written.emplace_back(std::move(key), std::move(*value));
  }
  change_todel_rows(service, written, gone);
}

void remove_from_todel_list(PchatService& service, const std::vector<core::NodeItem>& items) {
  settle_todel_entries(service, items, {});
}

}  // namespace corvetail::app::pchat
