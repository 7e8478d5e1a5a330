#pragma once
// FullPassLedger: the memory of full passes. When a peer reports more messages of a group than
// this node holds, the node may page that group's whole history from that one peer ("a full
// pass"); one pass per group runs at a time, and peers that report a surplus meanwhile wait for
// their own turn or are given only the newest messages ("the delta") when the running pass
// ends. Nothing here is persisted: the ledger starts empty with the program.
//
// One mutex guards the whole ledger; the history saver holds it around each step that uses it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/history/history_ladder.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// A running pass expires without a page for this long; a failed pass keeps its peer's seen
/// total this long; a private chat's re-request is not repeated within it.
inline constexpr p2p::Duration kFullPassLimit = std::chrono::seconds(600);

struct PassKey {
  std::string group_id;
  p2p::PeerId peer;
  auto operator<=>(const PassKey&) const = default;
  bool operator==(const PassKey&) const = default;
};

struct RunningPass {
  std::optional<p2p::Instant> last_page_at;  // launched, or its latest page arrived
  std::int64_t remote_at_launch = 0;
  std::int64_t local_at_launch = 0;
  std::int64_t remote_now = 0;
  std::int64_t awaiting_after_ts = 0;  // a page belongs to the pass only when asked from here
  std::optional<std::string> awaiting_after_row{};  // (and after this row of that second)
  std::uint64_t unsaved_rows = 0;
  std::uint32_t pages = 0;
};

struct WaitingTurn {
  std::int64_t remote = 0;
  std::int64_t local = 0;
  std::uint64_t seq = 0;
  bool parked = false;  // waits for a page of its own peer before it may go out
};

struct FullPassLedger {
  std::map<PassKey, std::int64_t> seen_totals;
  std::map<PassKey, RunningPass> running_passes;
  std::map<std::string, std::vector<std::pair<p2p::PeerId, std::int64_t>>> delta_skipped;
  std::map<PassKey, WaitingTurn> waiting_turns;
  std::map<PassKey, p2p::Instant> failed_passes;
  std::map<PassKey, std::pair<std::int64_t, p2p::Instant>> pchat_resyncs;
  /// Where the peer's pages by row stay within one second (`core::second_overstays`).
  std::map<PassKey, core::SecondWatch> within_second;
  std::uint64_t turn_counter = 0;

  /// Refreshes the peer's turn, or gives it one when its total `differs` from the running
  /// pass's (true, "su pasada"); else lists it for the delta (false, "el delta").
  bool record_waiting_peer(const std::string& group_id, const p2p::PeerId& peer, std::int64_t remote,
                           std::int64_t local, bool differs);
  /// Starts the peer's waiting pass from its turn; the turn stays until the first page.
  std::optional<WaitingTurn> launch_from_turn(const std::string& group_id, const p2p::PeerId& peer,
                                              std::int64_t total, p2p::Instant now);
  /// A running pass of the group with another peer, with that pass's latest total.
  std::optional<std::pair<p2p::PeerId, std::int64_t>> find_other_pass(const std::string& group_id,
                                                                      const p2p::PeerId& peer) const;
  /// Removes every waiting turn of the group; how many went.
  std::size_t forget_turns_of(const std::string& group_id);
  std::size_t turns_of(const std::string& group_id) const;
};

}  // namespace corvetail::app::swarm_task
