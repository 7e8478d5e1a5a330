/*
 * Remembers store peers and which peer answers at which URL, then merges both into one candidate
 * list in which a node known both ways appears under its peer name. URLs pass through
 * relay_url_key before they are stored or looked up, so spellings that differ in outer blanks or a
 * trailing slash meet at one key. The mutex is not recursive, so no method calls another locking
 * method while holding it.
 */
#include "core/node/relay_memory.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace corvetail::core {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string peer_node_name(const p2p::PeerId& peer) { return std::string(kPeerNodePrefix) + peer.to_base58(); }

std::string relay_url_key(std::string_view url) {
  while (!url.empty() && is_blank(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_blank(url.back())) url.remove_suffix(1);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

void RelayMemory::note_store_node(const p2p::PeerId& peer, const std::vector<std::string>& protocols,
                                  const std::vector<p2p::Multiaddr>& listen_addrs, p2p::Instant now) {
  if (std::find(protocols.begin(), protocols.end(), kStoreProtocol) == protocols.end()) return;
  std::lock_guard lock(mutex_);
  auto& entry = peers_[peer];
  // An empty list leaves the earlier addresses in place, while the time of last sight is refreshed
  // either way.
  if (!listen_addrs.empty()) entry.addresses = listen_addrs;
  entry.seen = now;
}

void RelayMemory::note_store_node(const p2p::PeerId& peer, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  // A peer not met before gets an entry with no addresses, which is enough to list it as a
  // candidate.
  peers_[peer].seen = now;
}

void RelayMemory::map_nerve_url_to_peer(std::string_view url, const p2p::PeerId& peer) {
  auto key = relay_url_key(url);
  std::lock_guard lock(mutex_);
  url_peers_.insert_or_assign(std::move(key), peer);
}

std::vector<std::string> RelayMemory::relay_url_memory(const std::set<std::string>& urls, p2p::Instant now) {
  std::vector<std::string> result;
  std::lock_guard lock(mutex_);
  // A peer last seen exactly six hours ago is already dropped. Its URL mapping stays, so from then
  // on its URL is offered under its own name again.
  std::erase_if(peers_, [&](const auto& entry) { return now - entry.second.seen >= kStorePeerMemory; });
  for (const auto& [peer, entry] : peers_) result.push_back(peer_node_name(peer));
  for (const auto& url : urls) {
    auto key = relay_url_key(url);
    if (key.empty()) continue;
    auto mapped = url_peers_.find(key);
    if (mapped != url_peers_.end() && peers_.contains(mapped->second)) continue;
    result.push_back(std::move(key));
  }
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

std::optional<PeerNodePath> RelayMemory::peer_id_from_multiaddr(std::string_view name) const {
  if (!name.starts_with(kPeerNodePrefix)) return std::nullopt;
  name.remove_prefix(kPeerNodePrefix.size());
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  auto peer = p2p::PeerId::from_str(name);
  if (!peer) return std::nullopt;
  PeerNodePath path{*peer, {}, std::nullopt};
  std::lock_guard lock(mutex_);
  if (auto found = peers_.find(*peer); found != peers_.end()) path.addresses = found->second.addresses;
  // The map is keyed by URL, so finding a peer takes a scan. If several URLs lead to it, the first
  // in byte order wins.
  for (const auto& [url, mapped] : url_peers_) {
    if (mapped == *peer) {
      path.url = url;
      break;
    }
  }
  return path;
}

void parse_node_entry(RelayMemory& memory, std::string_view url, std::string_view answer, p2p::Instant now) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and ends
  // the call on the next line.
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (!json.is_object()) return;
  const auto id = json.find("peer_id");
  if (id == json.end() || !id->is_string()) return;
  const auto peer = p2p::PeerId::from_str(id->get_ref<const std::string&>());
  if (!peer) return;
  memory.map_nerve_url_to_peer(url, *peer);
  const auto store = json.find("store");
  // The type check comes first, so true, "1" and 1.0 do not make a store peer. The URL mapping
  // above is kept whatever "store" says.
  if (store != json.end() && store->is_number_integer() && *store == 1) memory.note_store_node(*peer, now);
}

}  // namespace corvetail::core
