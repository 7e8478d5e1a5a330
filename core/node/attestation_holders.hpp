#pragma once
// Which attesters said they hold which content id, and when they last said so. Any key can
// attest, so both sides are bounded: per content id the 64 newest attesters are kept (an
// attestation older than all of them is not), and of the content ids the 10,000 attested most
// recently (the least recently attested one leaves first). Thread-safe: one mutex, held only
// for the map operation.
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

inline constexpr std::size_t kAttestersPerCid = 64;
inline constexpr std::size_t kAttestedCidsMax = 10'000;

class AttestationHolders {
 public:
  explicit AttestationHolders(std::size_t per_cid = kAttestersPerCid, std::size_t cids = kAttestedCidsMax)
      : per_cid_(per_cid), cids_max_(cids) {}

  /// Records the attester's time for the id (an earlier time than the one kept changes
  /// nothing) and makes the id the most recently attested; the number of holders kept.
  std::size_t record(std::string_view cid, const p2p::PeerId& attester, std::uint64_t timestamp_ns);

  /// The attesters kept for the id with their latest times, in peer id order.
  std::map<p2p::PeerId, std::uint64_t> holders(std::string_view cid) const;
  std::size_t cid_count() const;

 private:
  struct Entry {
    std::map<p2p::PeerId, std::uint64_t> attesters;
    std::list<std::string>::iterator recency;
  };

  void keep_newest(std::map<p2p::PeerId, std::uint64_t>& attesters) const;

  const std::size_t per_cid_;
  const std::size_t cids_max_;
  mutable std::mutex mutex_;
  std::list<std::string> recency_;  // most recently attested first
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace corvetail::core
