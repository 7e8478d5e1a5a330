/*
 * Builds the status list of Nerve nodes by feeding three sources in turn into one table keyed by
 * host, then returning a sorted copy. Since the table keeps the first peer id and raises a status
 * only to "ok", the order of the sources matters. Connected peers come after the discovered nodes
 * so that an id already in the table does not get a second row under its short label. The node
 * list comes last and can add rows or raise a status, but brings no ids.
 */
#include "app/commands/network/nerve_entries.hpp"

#include <algorithm>

#include "p2p/util/short_id.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kOk = "ok";
constexpr std::string_view kPending = "pending";

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

void erase_all(std::string& text, std::string_view part) {
  // The search resumes at the cut, so adjacent repeats are removed as well. `part` must not be
  // empty, or the loop would find it forever.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

/// The host part: a last ":" followed only by digits (or nothing) is cut off with them.
std::string_view host_key(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return address;
  const auto port = address.substr(colon + 1);
  const bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? address.substr(0, colon) : address;
}

bool in_roster(std::string_view peer_id, const std::set<p2p::PeerId>& roster) {
  // The roster holds parsed ids, so the text is parsed before the lookup; text that does not parse
  // counts as not connected.
  auto parsed = p2p::PeerId::from_str(peer_id);
  return parsed && roster.contains(*parsed);
}

void add_discovered(NerveTable& table, const NerveSources& sources) {
  for (const auto& nerve : sources.discovered) {
    const std::string address = without_trailing_slashes(nerve.api_url);
    // `answering_urls` holds addresses with their scheme and without a trailing slash, so the
    // lookup uses `address` and not the shortened key.
    const bool answering = !address.empty() && sources.answering_urls.contains(address);
    if (!answering && !in_roster(nerve.peer_id, sources.roster)) continue;
    // A node without an address is keyed by `role`, where `get_network_status` puts the short peer
    // id.
    const std::string key = address.empty() ? nerve.role : nerve_key_text(address);
    if (key.empty()) continue;
    table.upsert(key, kOk, nerve.peer_id.empty() ? std::nullopt : std::optional<std::string>(nerve.peer_id));
  }
}

void add_connected_nerves(NerveTable& table, const NerveSources& sources) {
  for (const auto& peer : sources.nerve_peers) {
    if (!sources.roster.contains(peer)) continue;
    std::string full = peer.to_base58();
    if (table.has_peer_id(full)) continue;
    const std::string label = short_id(full);
    table.upsert(label, kOk, std::move(full));
  }
}

void add_node_list(NerveTable& table, const NerveSources& sources) {
  for (const auto& line : sources.node_list) {
    const std::string trimmed = without_trailing_slashes(line);
    const std::string key = nerve_key_text(trimmed);
    if (key.empty()) continue;
    table.upsert(key, sources.answering_urls.contains(trimmed) ? kOk : kPending, std::nullopt);
  }
}

}  // namespace

std::string nerve_key_text(std::string_view address) {
  std::string key(address);
  erase_all(key, "http://");
  erase_all(key, "https://");
  return key;
}

void NerveTable::upsert(std::string_view address, std::string_view status, std::optional<std::string> peer_id) {
  const std::string_view key = host_key(address);
  auto known = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.url == key; });
  if (known == entries_.end()) {
    entries_.push_back(NodeEntryStatus{std::string(key), std::string(status), std::move(peer_id)});
    return;
  }
  if (status == kOk) known->status = kOk;
  if (!known->peer_id) known->peer_id = std::move(peer_id);
}

bool NerveTable::has_peer_id(std::string_view peer_id) const {
  // An entry without a peer id never matches, because an empty optional is unequal to any text.
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.peer_id == peer_id; });
}

std::vector<NodeEntryStatus> NerveTable::entries() const {
  // Sorts a copy, so the table itself keeps its insertion order.
  auto sorted = entries_;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.url < b.url; });
  return sorted;
}

std::vector<NodeEntryStatus> nerve_entries(const NerveSources& sources) {
  NerveTable table;
  add_discovered(table, sources);
  add_connected_nerves(table, sources);
  add_node_list(table, sources);
  return table.entries();
}

}  // namespace corvetail::app
