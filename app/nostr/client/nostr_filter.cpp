/*
 * Puts a filter into its wire form and applies the same filter to events locally. The two have to
 * agree on what an unset field means: filter_json leaves it out and filter_matches lets it pass.
 */
#include "app/nostr/client/nostr_filter.hpp"

#include <algorithm>

#include "app/nostr/client/event_json.hpp"

namespace corvetail::app::nostr {
namespace {

// An empty list admits every value.
template <class T>
bool admits(const std::vector<T>& accepted, const T& value) {
  return accepted.empty() || std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

// Compares a tag's second element only: for letter "d" and values {"a"}, ["d","a","x"] matches
// while ["d"] and ["d","b","a"] do not. Unlike in admits, an empty value list matches nothing.
bool carries_tag(const NostrEvent& event, const std::string& letter, const std::vector<std::string>& values) {
  return std::any_of(event.tags.begin(), event.tags.end(), [&](const NostrTag& tag) {
    return tag.size() >= 2 && tag[0] == letter && std::find(values.begin(), values.end(), tag[1]) != values.end();
  });
}

}  // namespace

std::string filter_json(const NostrFilter& filter) {
  nlohmann::json value = nlohmann::json::object();
  if (!filter.ids.empty()) value["ids"] = filter.ids;
  if (!filter.authors.empty()) value["authors"] = filter.authors;
  if (!filter.kinds.empty()) value["kinds"] = filter.kinds;
  for (const auto& [letter, values] : filter.tags) value["#" + letter] = values;
  if (filter.since) value["since"] = *filter.since;
  if (filter.until) value["until"] = *filter.until;
  if (filter.limit) value["limit"] = *filter.limit;
  return compact_json(value);
}

bool filter_matches(const NostrFilter& filter, const NostrEvent& event) {
  if (!admits(filter.ids, event.id) || !admits(filter.authors, event.pubkey) || !admits(filter.kinds, event.kind)) {
    return false;
  }
  // Both bounds are inclusive: since 100 and until 200 pass 100 and 200 but not 99 or 201.
  if (filter.since && event.created_at < *filter.since) return false;
  if (filter.until && event.created_at > *filter.until) return false;
  return std::all_of(filter.tags.begin(), filter.tags.end(),
                     [&](const auto& query) { return carries_tag(event, query.first, query.second); });
}

}  // namespace corvetail::app::nostr
