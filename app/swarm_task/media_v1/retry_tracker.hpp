#pragma once
// MediaRetryTracker: per content id, the peers whose whole-object request failed, and how many
// times the id was asked again. After a failure it names one peer to try next: the failed peer
// itself when its connection closed under the request but the peer is still connected, else
// the first other candidate. At most 3 retries after failures; entries live 1800 s, at most
// 512 (the oldest goes first); each keeps at most 8 failed peers. Owned by the network task
// alone; no lock. A peer that comes back is asked again for what it failed to deliver.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kRetryTrackerCap = 512;
inline constexpr std::size_t kRetryFailedPeersCap = 8;
inline constexpr std::uint32_t kRetriesAfterFailures = 3;
inline constexpr p2p::Duration kRetryEntryLife = std::chrono::seconds(1800);
inline constexpr std::uint32_t kRetriesInAll = 6;
inline constexpr p2p::Duration kReaskQuiet = std::chrono::seconds(10);

class MediaRetryTracker {
 public:
  /// The peer to ask next for `cid` after `failed` did not deliver it, or nothing.
  /// `ask_failed_again`: the failed peer is still connected and has no request for it in flight.
  std::optional<p2p::PeerId> note_failure(const std::string& cid, const p2p::PeerId& failed, bool ask_failed_again,
                                          const std::vector<p2p::PeerId>& candidates, p2p::Instant now);
  /// The ids `peer` failed to deliver, to ask it again now that it is back (sorted): at most
  /// 6 asks of an id in all, and a peer back twice within 10 s is asked once.
  std::vector<std::string> for_returning_peer(const p2p::PeerId& peer, p2p::Instant now,
                                              const std::function<bool(const std::string& cid)>& in_flight);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    p2p::Instant created;
    std::vector<p2p::PeerId> failed_peers;
    std::uint32_t retries = 0;
    std::vector<std::pair<p2p::PeerId, p2p::Instant>> reasked;
  };
  void drop_expired(p2p::Instant now);
  std::map<std::string, Entry> entries_;
};

}  // namespace corvetail::app::swarm_task
