#include "core/node/group_sync_tracker.hpp"

#include <algorithm>
#include <limits>

namespace corvetail::core {
namespace {

std::uint32_t saturate32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::string_view group_sync_code_text(GroupSyncCode code) {
  switch (code) {
    case GroupSyncCode::Syncing: return "syncing";
    case GroupSyncCode::Synced: return "synced";
    case GroupSyncCode::Empty: return "empty";
    case GroupSyncCode::Unreachable: return "unreachable";
  }
  return "syncing";
}

GroupSyncState group_sync_state(std::string_view group_id, const std::optional<GroupSyncStatus>& status) {
  GroupSyncState state{std::string(group_id), std::string(group_sync_code_text(GroupSyncCode::Syncing))};
  if (!status) return state;
  state.state = group_sync_code_text(status->code);
  state.messages = saturate32(status->messages);
  state.sources_asked = status->sources_asked;
  state.sources_answered = status->sources_answered;
  state.filling = status->filling;
  state.rev = saturate32(status->rev);
  return state;
}

GroupSyncTracker::GroupTrack& GroupSyncTracker::track(std::string_view group_id, SyncInstant now) {
  auto found = groups_.find(group_id);
  if (found != groups_.end()) return found->second;
  GroupTrack fresh;
  fresh.since = now;
  fresh.holders = holders_of(group_id);
  return groups_.emplace(std::string(group_id), std::move(fresh)).first->second;
}

GroupSyncTracker::PeerTrack& GroupSyncTracker::peer_track(std::string_view group_id, const p2p::PeerId& peer,
                                                          SyncInstant now) {
  return track(group_id, now).peers[peer];
}

// Re-evaluates one group after any change. Step one draws a candidate from the evidence alone;
// step two combines it with the phase the group is already in. The rules of step one are
// tried in order, and the first that applies decides:
void GroupSyncTracker::settle(GroupTrack& group) {
  enum class Candidate { Synced, Empty, Undecided };
  std::uint64_t best = 0;
  bool any_answered = false;
  bool any_busy = false;
  for (const auto& [peer, track] : group.peers) {
    if (track.answered == 1) {
      any_answered = true;
      best = std::max(best, track.messages);
    }
    if (track.in_flight > 0 || track.more) any_busy = true;
  }
  std::uint64_t known = group.remote_hint ? std::max(best, *group.remote_hint) : best;
  std::uint64_t local = group.local_messages.value_or(0);

  Candidate candidate = Candidate::Undecided;
  std::uint64_t count = 0;
  if (known == 0 && group.authoritative) {
    // This node's history is complete by itself (it created the group) and nobody claims
    // more: what we hold is everything, even nothing.
    candidate = local == 0 ? Candidate::Empty : Candidate::Synced;
    count = local;
  } else if (known >= 1 && known <= local) {
    // We already hold at least as many messages as anyone reported: nothing is missing, and
    // there is no need to wait for the peers still answering.
    candidate = Candidate::Synced;
    count = local;
  } else if ((!group.remote_hint && !any_answered) || any_busy) {
    // No evidence yet, or some peer is still sending: any conclusion would be premature.
    candidate = Candidate::Undecided;
  } else if (known > 0 || local > 0) {
    // Everyone is done and messages exist somewhere. Holding some is synced as far as this
    // sync can get (the peers gave what they had); the count shown is the larger side, since
    // a peer's count may include messages we could not take. Holding none while peers have
    // some stays undecided: showing "synced" with an empty history would be wrong.
    if (local > 0) {
      candidate = Candidate::Synced;
      count = std::max(local, known);
    }
  } else {
    // Nobody reports a message and everyone is idle. "Empty" is a claim about the whole
    // network, so it needs every connected holder of the group to have answered, a store count
    // to compare with, and at least one answer able to prove emptiness (the answer to an
    // inconclusive request cannot).
    bool someone_unheard = std::any_of(group.holders.begin(), group.holders.end(), [&](const p2p::PeerId& peer) {
      auto found = group.peers.find(peer);
      return found == group.peers.end() || found->second.answered == 0;
    });
    bool conclusive_answer = std::any_of(group.peers.begin(), group.peers.end(), [](const auto& item) {
      return item.second.answered == 1 && !item.second.inconclusive;
    });
    if (someone_unheard || (group.peers.empty() && !group.holders.empty()) || !group.local_messages) {
      candidate = Candidate::Undecided;
    } else if (group.remote_hint || conclusive_answer) {
      candidate = Candidate::Empty;
    }
  }

  // Step two. Collecting takes any conclusion. Synced never goes back (only a new sync start
  // resets it) and its count never shrinks; without a new synced candidate it still follows the
  // local count up, as the history synchronisation stores what it fetched. Empty yields to
  // synced, and falls back to collecting once messages appear anywhere while undecided.
  switch (group.phase) {
    case Phase::Collecting:
      if (candidate == Candidate::Synced) {
        group.phase = Phase::Synced;
        group.synced_messages = count;
      } else if (candidate == Candidate::Empty) {
        group.phase = Phase::Empty;
      }
      break;
    case Phase::Synced:
      if (candidate == Candidate::Synced) {
        group.synced_messages = std::max(group.synced_messages, count);
      } else if (group.local_messages) {
        group.synced_messages = std::max(group.synced_messages, *group.local_messages);
      }
      break;
    case Phase::Empty:
      if (candidate == Candidate::Synced) {
        group.phase = Phase::Synced;
        group.synced_messages = count;
      } else if (candidate == Candidate::Undecided && (known != 0 || local != 0)) {
        group.phase = Phase::Collecting;
      }
      break;
  }
}

void GroupSyncTracker::settle_all() {
  for (auto& [id, group] : groups_) settle(group);
}

// A new sync starts the judgement over: the phase goes back to collecting and old answers stop
// counting. Peers with a request still open or pages still to give keep their track, since
// their replies will arrive and must not be mistaken for strangers'; they only lose `asked`
// and `answered`. Authority is never withdrawn: a node that created the group stays complete.
// What was last reported is forgotten too: the interface reads the state afresh after a sync
// start, and may read "syncing" before the first answer comes back; if that answer restores the
// view last reported, only a new report tells the reader. Who holds the group is asked afresh
// too, as the group opens, rather than left to the next recheck.
void GroupSyncTracker::begin_sync(std::string_view group_id, std::uint64_t local_messages, bool authoritative,
                                  SyncInstant now) {
  if (auto reported = reported_.find(group_id); reported != reported_.end()) reported_.erase(reported);
  auto& group = track(group_id, now);
  group.since = now;
  group.local_messages = local_messages;
  group.authoritative = group.authoritative || authoritative;
  group.remote_hint.reset();
  group.phase = Phase::Collecting;
  std::erase_if(group.peers, [](const auto& item) { return item.second.in_flight == 0 && !item.second.more; });
  for (auto& [peer, track] : group.peers) {
    track.asked = false;
    track.answered = 0;
  }
  set_holders(group, holders_of(group_id), now);
  settle(group);
  ++rev_;
}

// A new request supersedes the pages the peer still had: the request itself is now what we wait
// for. The requests of one peer are counted, not flagged, since several may overlap.
void GroupSyncTracker::request_sent(std::string_view group_id, const p2p::PeerId& peer, bool inconclusive,
                                    SyncInstant now) {
  auto& track = peer_track(group_id, peer, now);
  track.inconclusive = inconclusive;
  ++track.in_flight;
  track.more = false;
  track.asked = true;
  settle(groups_.find(group_id)->second);
  ++rev_;
}

void GroupSyncTracker::request_failed(std::string_view group_id, const p2p::PeerId& peer, SyncInstant now) {
  auto& track = peer_track(group_id, peer, now);
  if (track.in_flight > 0) --track.in_flight;
  track.more = false;
  settle(groups_.find(group_id)->second);
  ++rev_;
}

void GroupSyncTracker::peer_finished(std::string_view group_id, const p2p::PeerId& peer, SyncInstant now) {
  peer_track(group_id, peer, now).more = false;
  settle(groups_.find(group_id)->second);
  ++rev_;
}

// A reply counts the larger of what the peer sent and what it says it holds: a page can be
// longer than a stale count, and a count can exceed one page. A negative count counts as none.
// The local count comes with every reply so that both sides of the comparison are fresh.
void GroupSyncTracker::reply_received(std::string_view group_id, const p2p::PeerId& peer, std::uint64_t page_length,
                                      std::int64_t remote_count, std::uint64_t local_messages, SyncInstant now) {
  auto& track = peer_track(group_id, peer, now);
  if (track.in_flight > 0) --track.in_flight;
  track.answered = 1;
  track.messages = std::max(page_length, static_cast<std::uint64_t>(std::max<std::int64_t>(remote_count, 0)));
  auto& group = groups_.find(group_id)->second;
  group.local_messages = local_messages;
  settle(group);
  ++rev_;
}

void GroupSyncTracker::page_received(std::string_view group_id, const p2p::PeerId& peer, std::uint64_t page_length,
                                     std::int64_t remote_count, bool any_page_means_more,
                                     std::uint64_t local_messages, SyncInstant now) {
  auto& track = peer_track(group_id, peer, now);
  if (track.in_flight > 0) --track.in_flight;
  track.answered = 1;
  track.messages = std::max(page_length, static_cast<std::uint64_t>(std::max<std::int64_t>(remote_count, 0)));
  // A full page suggests a next one. With `any_page_means_more` the pages have no fixed size,
  // so only an empty page ends the peer's stream.
  track.more = any_page_means_more ? page_length > 0 : page_length >= kFullPage;
  auto& group = groups_.find(group_id)->second;
  group.local_messages = local_messages;
  settle(group);
  ++rev_;
}

// Clearing the flag of a group never seen must not create a track (and a "syncing" row in the
// interface) for it.
void GroupSyncTracker::set_filling(std::string_view group_id, bool filling, SyncInstant now) {
  if (!filling && groups_.find(group_id) == groups_.end()) return;
  auto& group = track(group_id, now);
  group.filling = filling;
  settle(group);
  ++rev_;
}

bool GroupSyncTracker::set_local_count(std::string_view group_id, std::uint64_t count) {
  auto found = groups_.find(group_id);
  if (found == groups_.end()) return false;
  found->second.local_messages = count;
  settle(found->second);
  ++rev_;
  return true;
}

// A group's holders enter its "empty" rule (every one connected must have answered), so every
// group is re-evaluated when they change. Losing a group's last one starts its quiet period.
void GroupSyncTracker::peer_connected(const p2p::PeerId& peer) {
  if (!sync_peers_.insert(peer).second) return;
  for (auto& [id, group] : groups_) {
    if (holds_(id, peer)) group.holders.insert(peer);
  }
  settle_all();
  ++rev_;
}

void GroupSyncTracker::peer_disconnected(const p2p::PeerId& peer, SyncInstant now) {
  if (sync_peers_.erase(peer) == 0) return;
  for (auto& [id, group] : groups_) {
    if (group.holders.erase(peer) == 1 && group.holders.empty()) group.holders_lost_at = now;
  }
  settle_all();
  ++rev_;
}

std::vector<p2p::PeerId> GroupSyncTracker::connected_peers() const {
  return std::vector<p2p::PeerId>(sync_peers_.begin(), sync_peers_.end());
}

void GroupSyncTracker::hold_by(HolderTest holds, SyncInstant now) {
  holds_ = std::move(holds);
  recheck_holders(now);
}

// A synced group's holders decide nothing until its next sync start, which asks them afresh:
// the book is not asked about every group followed, at every tick, for nothing.
bool GroupSyncTracker::recheck_holders(SyncInstant now) {
  bool changed = false;
  for (auto& [id, group] : groups_) {
    if (group.phase != Phase::Synced) changed = set_holders(group, holders_of(id), now) || changed;
  }
  if (!changed) return false;
  settle_all();
  ++rev_;
  return true;
}

std::set<p2p::PeerId> GroupSyncTracker::holders_of(std::string_view group_id) const {
  std::set<p2p::PeerId> holders;
  for (const auto& peer : sync_peers_) {
    if (holds_(group_id, peer)) holders.insert(peer);
  }
  return holders;
}

bool GroupSyncTracker::set_holders(GroupTrack& group, std::set<p2p::PeerId> holders, SyncInstant now) {
  if (holders == group.holders) return false;
  if (holders.empty()) group.holders_lost_at = now;
  group.holders = std::move(holders);
  return true;
}

// A group turns "unreachable" only when it is collecting, none of its holders is connected, and
// there is no trace of any peer (no answer, nothing pending): any of those means the sync can
// still conclude. The quiet period runs from the later of the sync start and the moment the
// group's last holder left, so a departure shortly after the start still gets the full period.
std::optional<SyncInstant> GroupSyncTracker::deadline(const GroupTrack& group) const {
  if (group.phase != Phase::Collecting || group.remote_hint || !group.holders.empty()) return std::nullopt;
  bool heard_or_waiting = std::any_of(group.peers.begin(), group.peers.end(), [](const auto& item) {
    return item.second.answered == 1 || item.second.in_flight > 0 || item.second.more;
  });
  if (heard_or_waiting) return std::nullopt;
  auto start = group.holders_lost_at ? std::max(group.since, *group.holders_lost_at) : group.since;
  return start + kQuietPeriod;
}

GroupSyncTracker::View GroupSyncTracker::view(const GroupTrack& group, SyncInstant now) const {
  switch (group.phase) {
    case Phase::Synced:
      return {GroupSyncCode::Synced, group.synced_messages, group.filling};
    case Phase::Empty:
      return {GroupSyncCode::Empty, group.local_messages.value_or(0), group.filling};
    case Phase::Collecting: {
      auto due = deadline(group);
      auto code = due && now >= *due ? GroupSyncCode::Unreachable : GroupSyncCode::Syncing;
      return {code, group.local_messages.value_or(0), group.filling};
    }
  }
  return {GroupSyncCode::Syncing, 0, group.filling};
}

std::optional<GroupSyncStatus> GroupSyncTracker::status(std::string_view group_id, SyncInstant now) const {
  auto found = groups_.find(group_id);
  if (found == groups_.end()) return std::nullopt;
  const auto& group = found->second;
  auto seen = view(group, now);
  GroupSyncStatus status{seen.code, seen.messages, rev_, 0, 0, group.filling};
  for (const auto& [peer, track] : group.peers) {
    if (track.asked) ++status.sources_asked;
    status.sources_answered += track.answered;
  }
  return status;
}

// Changes are judged on the visible view, not on `rev`: most updates (a request sent, a reply
// that changes nothing) must not become an interface event. The message count is part of the
// view only while synced; while collecting it moves with every page and would flood the events.
std::vector<GroupSyncChange> GroupSyncTracker::take_changes(SyncInstant now) {
  std::vector<GroupSyncChange> changes;
  for (const auto& [id, group] : groups_) {
    auto seen = view(group, now);
    auto last = reported_.find(id);
    bool unchanged = last != reported_.end() && last->second.code == seen.code &&
                     last->second.filling == seen.filling &&
                     (seen.code != GroupSyncCode::Synced || last->second.messages == seen.messages);
    if (unchanged) continue;
    changes.push_back({id, seen.code, seen.messages, seen.filling});
    reported_.insert_or_assign(id, seen);
  }
  if (!changes.empty()) ++rev_;
  return changes;
}

// Only deadlines still ahead: one already passed is visible in the views now, and returning it
// would make the waiting task spin.
std::optional<SyncInstant> GroupSyncTracker::next_deadline(SyncInstant now) const {
  std::optional<SyncInstant> earliest;
  for (const auto& [id, group] : groups_) {
    auto due = deadline(group);
    if (due && *due > now && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

}  // namespace corvetail::core
