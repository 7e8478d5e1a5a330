#pragma once
// The account's other devices ("siblings") as the device registry knows them: a device counts
// while its registry entry names the identity and its certificate is fresh. The question asked
// of it here: which devices to add to a list of identities worth asking for an object.
//
// The registry may be absent (before start-up filled it, and in tests): the list then stays as
// it is. Its lock is held for one call only. `now` is Unix seconds; none (a clock before 1970)
// counts every entry as fresh.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/state/network/device_certificate_check.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

/// `peers` in their order, then the fresh devices of each (in byte order within each identity),
/// at most 4 added in all; `except` and peers already listed are never added.
std::vector<p2p::PeerId> sibling_devices_except(swarm_task::SharedDeviceRegistry* registry,
                                                std::vector<p2p::PeerId> peers, const p2p::PeerId& except,
                                                std::optional<std::uint64_t> now);

/// The current Unix time in seconds; none before 1970.
std::optional<std::uint64_t> unix_seconds_now();

}  // namespace corvetail::app::downloads
