#pragma once
// What the settings page and the media views show of the Lethe nodes: the nodes seen within
// the last 1,800 s, and which nodes attested that they hold one content id.
#include <cstdint>
#include <map>
#include <vector>

#include "app/records/lethe_records.hpp"
#include "app/records/transfer_records.hpp"
#include "app/state/uploads/known_lethe_nodes.hpp"

namespace corvetail::app {

/// The nodes seen at most 1,800 s before `now` (one dated later counts as just seen): the
/// announced ones in their order, then those known only by their attestations, each with the
/// count of own pieces it attested (it holds those and nothing more is known of it).
std::vector<LethePeerInfo> fresh_lethe_peers(const KnownLetheNodes& known, std::uint64_t now);

/// The attesters, the latest attestation first (equal times in peer id order).
AttestationSummary attestation_summary(const std::map<p2p::PeerId, std::uint64_t>& attesters);

}  // namespace corvetail::app
