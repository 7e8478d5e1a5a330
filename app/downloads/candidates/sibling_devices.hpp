#pragma once
// The account's other devices ("siblings") as the device registry knows them: a device counts
// while its registry entry names the identity and its certificate is fresh. Two questions are
// asked of it here: whether a peer is an identity or one of its devices, and which devices to
// add to a list of identities worth asking for an object.
//
// The registry may be absent (before start-up filled it, and in tests): the answers then fall
// back to the peer alone. Its lock is held for one call only. `now` is Unix seconds; none (a
// clock before 1970) counts every entry as fresh.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/swarm_task/connections/device_certificate_check.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

/// The answers of `is_same_or_sibling_peer`; it never answers a plain no.
inline constexpr std::uint8_t kSameOrSibling = 1;
inline constexpr std::uint8_t kNoSiblingAnswer = 2;

/// `kSameOrSibling` when `peer` is `identity` or a fresh device of it, else `kNoSiblingAnswer`.
std::uint8_t is_same_or_sibling_peer(swarm_task::SharedDeviceRegistry* registry, const p2p::PeerId& peer,
                                     const p2p::PeerId& identity, std::optional<std::uint64_t> now);

/// `peers` in their order, then the fresh devices of each (in byte order within each identity),
/// at most 4 added in all; `except` and peers already listed are never added.
std::vector<p2p::PeerId> sibling_devices_except(swarm_task::SharedDeviceRegistry* registry,
                                                std::vector<p2p::PeerId> peers, const p2p::PeerId& except,
                                                std::optional<std::uint64_t> now);

/// The current Unix time in seconds; none before 1970.
std::optional<std::uint64_t> unix_seconds_now();

}  // namespace corvetail::app::downloads
