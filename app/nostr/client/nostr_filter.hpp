#pragma once
// A NIP-01 subscription filter: every field set must match, a field left empty or absent is not
// looked at. Tag queries name a one-letter tag ("#d") and the values any of which it may carry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/nostr/client/nostr_event.hpp"

namespace corvetail::app::nostr {

struct NostrFilter {
  std::vector<std::string> ids;
  std::vector<std::string> authors;
  std::vector<std::uint32_t> kinds;
  /// Tag letter -> accepted values ("d" -> {"crvt3"} is the query "#d").
  std::map<std::string, std::vector<std::string>> tags;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  std::optional<std::uint32_t> limit;
  bool operator==(const NostrFilter&) const = default;
};

/// The filter as NIP-01 JSON (only the fields set).
std::string filter_json(const NostrFilter& filter);

/// Whether the event passes the filter; `limit` plays no part.
bool filter_matches(const NostrFilter& filter, const NostrEvent& event);

}  // namespace corvetail::app::nostr
