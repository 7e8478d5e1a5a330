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
  entry.connected = true;
  entries_.push_back(std::move(entry));
  return true;
}

std::vector<NerveNodeInfo> NerveList::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace corvetail::app
