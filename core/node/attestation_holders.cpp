#include "core/node/attestation_holders.hpp"

#include <algorithm>

namespace corvetail::core {

void AttestationHolders::keep_newest(std::map<p2p::PeerId, std::uint64_t>& attesters) const {
  while (attesters.size() > per_cid_) {
    auto oldest = std::min_element(attesters.begin(), attesters.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    attesters.erase(oldest);
  }
}

std::size_t AttestationHolders::record(std::string_view cid, const p2p::PeerId& attester,
                                       std::uint64_t timestamp_ns) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(std::string(cid));
  if (found == entries_.end()) {
    recency_.emplace_front(cid);
    found = entries_.emplace(recency_.front(), Entry{{}, recency_.begin()}).first;
    if (entries_.size() > cids_max_) {
      entries_.erase(recency_.back());
      recency_.pop_back();
    }
  } else {
    recency_.splice(recency_.begin(), recency_, found->second.recency);
  }
  auto& attesters = found->second.attesters;
  auto [kept, inserted] = attesters.try_emplace(attester, timestamp_ns);
  if (!inserted) {
    kept->second = std::max(kept->second, timestamp_ns);
  } else {
    keep_newest(attesters);
  }
  return attesters.size();
}

std::map<p2p::PeerId, std::uint64_t> AttestationHolders::holders(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(std::string(cid));
  return found == entries_.end() ? std::map<p2p::PeerId, std::uint64_t>{} : found->second.attesters;
}

std::size_t AttestationHolders::cid_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvetail::core
