#pragma once
// Meeting a Nerve node is the moment to catch up: it archives the network's messages, so the
// node asks it for the open group's history after what it holds, then for its private chats'.
// The caller decides whether this Nerve may be asked now (the catch-up throttle).
//
//   NerveCatchUp parts{store, open_group, live_recheck, backfills, commands, unix_now};
//   if (throttle.should_request(peer, now)) catch_up_from_nerve(parts, peer, is_new);
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "core/groups/live_recheck.hpp"
#include "core/history/backfill_registry.hpp"
#include "core/history/wake_horizon.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct NerveCatchUp {
  core::SqliteStorePtr store;
  /// The group open on screen, if any.
  std::function<std::optional<std::string>()> open_group = [] { return std::optional<std::string>(); };
  std::shared_ptr<core::LiveRecheck> live_recheck = std::make_shared<core::LiveRecheck>();
  std::shared_ptr<core::BackfillRegistry> backfills = std::make_shared<core::BackfillRegistry>();
  std::optional<SwarmCommandSender> commands;
  std::function<std::int64_t()> unix_now = [] { return std::int64_t{0}; };
  /// Where the history ends just after a pause of the process.
  std::shared_ptr<core::WakeHorizon> wake_horizon = std::make_shared<core::WakeHorizon>();
};

/// At most this many private chats are brought up to date per Nerve met.
inline constexpr std::size_t kNerveChatCatchUpLimit = 32;

/// Offers the history requests of one Nerve identification without waiting: the open group's
/// (after the older of its newest message and its recheck watermark), then each private chat's
/// after its newest message. A group or chat with nothing stored that its own backfill is
/// filling is not asked.
void catch_up_from_nerve(const NerveCatchUp& parts, const p2p::PeerId& nerve, bool is_new);

/// The private chats of a catch-up round: not blocked, without `leave_out`, oldest chat first,
/// at most `limit`; empty on a store error.
std::vector<std::string> list_private_chat_ids(core::SqliteStore& store, const std::optional<std::string>& leave_out,
                                               std::size_t limit);

}  // namespace corvetail::app::swarm_task
