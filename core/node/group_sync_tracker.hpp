#pragma once
// Whether each group's history is complete on this node ("syncing", "synced", "empty",
// "unreachable"), worked out from what the history synchronisation and the swarm report.
// One tracker per running application, shared behind a mutex held for one call.
//
// How a group's state is decided: every report updates the group's per-peer tracks and then
// `settle` turns them into a candidate conclusion (synced with a count, empty, or undecided) and
// folds it into the group's phase. The phase is sticky in one direction: once a group is synced
// it stays synced (its count only grows) until the next `begin_sync`, because the user has seen
// its history complete and a peer that goes quiet afterwards does not make it less so. "Empty"
// is weaker: it is a conclusion from silence, and any sign of messages takes it back.
// "Unreachable" is not a phase at all: it is how a group still collecting looks once none of its
// holders (the sync peers connected that hold that group's history, by the holder test) has been
// around for kQuietPeriod, computed at read time from the clock, which is why readers take `now`
// and why `next_deadline` exists for the task that must notice the moment pass. A sync peer that
// holds none of a group counts there for nothing: the line that nobody connected holds the
// history must not go because a stranger connected.
//
// `rev` counts every change, so that the interface can tell a fresh state from a stale one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

using SyncInstant = std::chrono::steady_clock::time_point;

enum class GroupSyncCode : std::uint8_t { Syncing = 0, Synced = 1, Empty = 2, Unreachable = 3 };

/// "syncing", "synced", "empty", "unreachable".
std::string_view group_sync_code_text(GroupSyncCode code);

struct GroupSyncStatus {
  GroupSyncCode code = GroupSyncCode::Syncing;
  std::uint64_t messages = 0;
  std::uint64_t rev = 0;
  std::uint32_t sources_asked = 0;
  std::uint32_t sources_answered = 0;
  bool filling = false;
  bool operator==(const GroupSyncStatus&) const = default;
};

/// The record handed to the interface, numbers saturated to 32 bits.
struct GroupSyncState {
  std::string group_id;
  std::string state;
  std::uint32_t messages = 0;
  std::uint32_t sources_asked = 0;
  std::uint32_t sources_answered = 0;
  bool filling = false;
  std::uint32_t rev = 0;
  bool operator==(const GroupSyncState&) const = default;
};

/// An unknown group (no status) shows as "syncing" with every number 0.
GroupSyncState group_sync_state(std::string_view group_id, const std::optional<GroupSyncStatus>& status);

struct GroupSyncChange {
  std::string group_id;
  GroupSyncCode code = GroupSyncCode::Syncing;
  std::uint64_t messages = 0;
  bool filling = false;
  bool operator==(const GroupSyncChange&) const = default;
};

class GroupSyncTracker {
 public:
  static constexpr std::chrono::seconds kQuietPeriod{15};
  /// A page this long means the peer may have more.
  static constexpr std::uint64_t kFullPage = 50;
  /// Whether the peer is known to hold the group's history. It is asked as a sync peer connects,
  /// as a group's sync starts and at each `recheck_holders`, under the caller's lock: it answers
  /// from memory and never calls back into the tracker.
  using HolderTest = std::function<bool(std::string_view group_id, const p2p::PeerId& peer)>;

  void begin_sync(std::string_view group_id, std::uint64_t local_messages, bool authoritative, SyncInstant now);
  void request_sent(std::string_view group_id, const p2p::PeerId& peer, bool inconclusive, SyncInstant now);
  void request_failed(std::string_view group_id, const p2p::PeerId& peer, SyncInstant now);
  void peer_finished(std::string_view group_id, const p2p::PeerId& peer, SyncInstant now);
  void reply_received(std::string_view group_id, const p2p::PeerId& peer, std::uint64_t page_length,
                      std::int64_t remote_count, std::uint64_t local_messages, SyncInstant now);
  void page_received(std::string_view group_id, const p2p::PeerId& peer, std::uint64_t page_length,
                     std::int64_t remote_count, bool any_page_means_more, std::uint64_t local_messages,
                     SyncInstant now);
  void set_filling(std::string_view group_id, bool filling, SyncInstant now);
  /// False (and nothing changes) for a group without a track.
  bool set_local_count(std::string_view group_id, std::uint64_t count);

  void peer_connected(const p2p::PeerId& peer);
  void peer_disconnected(const p2p::PeerId& peer, SyncInstant now);
  std::vector<p2p::PeerId> connected_peers() const;
  /// Which sync peers hold which group; until one is given, every sync peer holds every group.
  /// Every group's holders are asked again at once.
  void hold_by(HolderTest holds, SyncInstant now);
  /// Asks the holder test again for every group and sync peer, what it knows having changed
  /// since; false when no group's holders changed. A group that lost its last holder this way
  /// starts its quiet period at `now`.
  bool recheck_holders(SyncInstant now);

  std::optional<GroupSyncStatus> status(std::string_view group_id, SyncInstant now) const;
  /// The groups whose visible view changed since the last call, in id order.
  std::vector<GroupSyncChange> take_changes(SyncInstant now);
  /// The earliest moment after `now` at which a group turns "unreachable".
  std::optional<SyncInstant> next_deadline(SyncInstant now) const;

  std::uint64_t rev() const { return rev_; }

 private:
  // What one peer told us about one group since the last sync start.
  struct PeerTrack {
    std::uint8_t answered = 0;    // 0 or 1, summed into sources_answered
    std::uint64_t messages = 0;   // the largest count the peer reported
    std::uint32_t in_flight = 0;  // requests without an outcome yet
    bool inconclusive = false;    // its last request could not prove the group empty
    bool more = false;            // it has further pages to give
    bool asked = false;
  };
  enum class Phase { Collecting, Synced, Empty };
  struct GroupTrack {
    std::optional<std::uint64_t> local_messages;  // absent until someone counted the store
    // A remote count from outside the per-peer replies. Nothing sets it yet; it is cleared on
    // every sync start, and all the rules hold with it absent.
    std::optional<std::uint64_t> remote_hint;
    Phase phase = Phase::Collecting;
    std::uint64_t synced_messages = 0;
    SyncInstant since;
    std::map<p2p::PeerId, PeerTrack> peers;
    /// The sync peers connected that hold the group's history, and when the last of them went.
    std::set<p2p::PeerId> holders;
    std::optional<SyncInstant> holders_lost_at;
    bool authoritative = false;
    bool filling = false;
  };
  struct View {
    GroupSyncCode code;
    std::uint64_t messages;
    bool filling;
  };

  GroupTrack& track(std::string_view group_id, SyncInstant now);
  PeerTrack& peer_track(std::string_view group_id, const p2p::PeerId& peer, SyncInstant now);
  void settle(GroupTrack& group);
  void settle_all();
  std::set<p2p::PeerId> holders_of(std::string_view group_id) const;
  /// False when they were the group's holders already.
  static bool set_holders(GroupTrack& group, std::set<p2p::PeerId> holders, SyncInstant now);
  std::optional<SyncInstant> deadline(const GroupTrack& group) const;
  View view(const GroupTrack& group, SyncInstant now) const;

  std::set<p2p::PeerId> sync_peers_;
  HolderTest holds_ = [](std::string_view, const p2p::PeerId&) { return true; };
  std::map<std::string, View, std::less<>> reported_;
  std::map<std::string, GroupTrack, std::less<>> groups_;
  std::uint64_t rev_ = 0;
};

}  // namespace corvetail::core
