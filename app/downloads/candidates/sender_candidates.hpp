#pragma once
// The peers worth asking for a media object by what the store knows: the people who posted it
// (oldest first) and their other devices. Blocking (a store query): for the blocking-work pool.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/downloads/candidates/sibling_devices.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::downloads {

inline constexpr std::uint64_t kSenderCandidatesAsked = 4;

/// `first` (when given), then the object's senders, up to `limit` peers that are not `local`,
/// widened by their sibling devices (`sibling_devices_except`). A store error gives no senders;
/// a sender id that is not a peer id is skipped.
std::vector<p2p::PeerId> media_sender_candidates(core::SqliteStore& store, std::string_view cid,
                                                 const std::optional<p2p::PeerId>& first, const p2p::PeerId& local,
                                                 std::uint64_t limit,
                                                 swarm_task::SharedDeviceRegistry* registry);

}  // namespace corvetail::app::downloads
