#pragma once
// What the settings page and the media views show of the Lethe nodes: the nodes seen within
// the last 1,800 s, and which nodes attested that they hold one content id.
#include <cstdint>
#include <map>
#include <vector>

#include "app/records/lethe_records.hpp"
#include "app/records/transfer_records.hpp"
#include "core/media/lethe_peer.hpp"

namespace corvetail::app {

/// The entries seen at most 1,800 s before `now` (one dated later counts as just seen), in
/// their order.
std::vector<LethePeerInfo> fresh_lethe_peers(const std::vector<core::LethePeer>& entries, std::uint64_t now);

/// The attesters, the latest attestation first (equal times in peer id order).
AttestationSummary attestation_summary(const std::map<p2p::PeerId, std::uint64_t>& attesters);

}  // namespace corvetail::app
