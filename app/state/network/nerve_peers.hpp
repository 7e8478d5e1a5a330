#pragma once
// The Nerve nodes announced on Nostr, as the interface is shown them: one entry per announced
// peer id text. The query replaces the whole list, a live announcement or a port scan one
// entry. One mutex, held for one replacement or one copy.
#include <mutex>
#include <vector>

#include "app/records/network_records.hpp"

namespace corvetail::app::nostr {

class NervePeers {
 public:
  void replace_all(std::vector<NerveNodeInfo> peers) {
    std::lock_guard lock(mutex_);
    peers_ = std::move(peers);
  }
  /// Replaces the first entry of the same peer id text in its place, else appends.
  void upsert(NerveNodeInfo peer) {
    std::lock_guard lock(mutex_);
    for (auto& held : peers_) {
      if (held.peer_id == peer.peer_id) {
        held = std::move(peer);
        return;
      }
    }
    peers_.push_back(std::move(peer));
  }
  std::vector<NerveNodeInfo> snapshot() const {
    std::lock_guard lock(mutex_);
    return peers_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<NerveNodeInfo> peers_;
};

}  // namespace corvetail::app::nostr
