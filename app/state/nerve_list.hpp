#pragma once
// The Nerve nodes the user is shown: one entry per Nerve node identified in this run, written
// by the network task when it meets one and read by the status commands. One mutex, held for
// one search and append or one copy.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

struct NerveEntry {
  std::string peer_id;
  /// The id's first 8 characters, "..." and its last 4.
  std::string peer_id_short;
  std::string api_url;
  std::uint64_t storage_used_mb = 0;
  std::uint64_t messages_count = 0;
  std::uint64_t groups_count = 0;
  std::uint64_t media_count = 0;
  bool connected = false;
  bool operator==(const NerveEntry&) const = default;
};

class NerveList {
 public:
  /// Appends a connected entry for the peer unless one with its id is there; true when added.
  bool add_identified(const p2p::PeerId& peer);
  std::vector<NerveEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<NerveEntry> entries_;
};

}  // namespace corvetail::app
