#include "app/state/nerve_list.hpp"

#include <algorithm>

#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

std::string entry_short_id(const std::string& id) {
  const std::size_t tail = std::min<std::size_t>(id.size(), 4);
  return std::string(utf8_prefix(id, 8)) + "..." + id.substr(id.size() - tail);
}

}  // namespace

bool NerveList::add_identified(const p2p::PeerId& peer) {
  const std::string id = peer.to_base58();
  std::lock_guard lock(mutex_);
  if (std::any_of(entries_.begin(), entries_.end(), [&](const NerveNodeInfo& entry) { return entry.peer_id == id; })) {
    return false;
  }
  NerveNodeInfo entry;
  entry.peer_id = id;
  entry.peer_id_short = entry_short_id(id);
  entries_.push_back(std::move(entry));
  return true;
}

bool NerveList::set_api_url(const p2p::PeerId& peer, std::string api_url) {
  const std::string id = peer.to_base58();
  std::lock_guard lock(mutex_);
  auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const NerveNodeInfo& e) { return e.peer_id == id; });
  if (entry == entries_.end()) return false;
  entry->api_url = std::move(api_url);
  return true;
}

std::vector<NerveNodeInfo> NerveList::entries(const std::set<p2p::PeerId>& connected) const {
  std::vector<NerveNodeInfo> copies;
  {
    std::lock_guard lock(mutex_);
    copies = entries_;
  }
  for (auto& entry : copies) {
    const auto peer = p2p::PeerId::from_str(entry.peer_id);
    entry.connected = peer && connected.contains(*peer);
  }
  return copies;
}

}  // namespace corvetail::app
