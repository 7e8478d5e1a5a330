#pragma once
// The Nerve nodes the user is shown: one entry per Nerve node identified in this run, written
// by the network task when it meets one and read by the status commands. One mutex, held for
// one search and append or one copy.
#include <mutex>
#include <string>
#include <vector>

#include "app/records/network_records.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class NerveList {
 public:
  /// Appends a connected entry for the peer unless one with its id is there; true when added.
  bool add_identified(const p2p::PeerId& peer);
  /// Entries as the status commands show them.
  std::vector<NerveNodeInfo> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<NerveNodeInfo> entries_;
};

}  // namespace corvetail::app
