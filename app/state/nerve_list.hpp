#pragma once
// The Nerve nodes the user is shown: one entry per Nerve node identified in this run, written
// by the network task when it meets one and read by the status commands. One mutex, held for
// one search and append or one copy.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/records/network_records.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class NerveList {
 public:
  /// Appends an entry for the peer unless one with its id is there; true when added.
  bool add_identified(const p2p::PeerId& peer);
  /// Gives the peer's entry the address its API was looked for at; false when it has none.
  bool set_api_url(const p2p::PeerId& peer, std::string api_url);
  /// Entries as the status commands show them, connected when their peer is in `connected`.
  std::vector<NerveNodeInfo> entries(const std::set<p2p::PeerId>& connected) const;

 private:
  mutable std::mutex mutex_;
  std::vector<NerveNodeInfo> entries_;
};

}  // namespace corvetail::app
