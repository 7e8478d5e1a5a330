#pragma once
// Withdrawals a member holds that this node missed, asked for when the two meet. A member that
// was away comes back without reopening anything (its program joins a group's topic only when
// the group is opened), and a row this node took from another member who missed a withdrawal is
// withdrawn by nothing this node would ask otherwise: a page asked from the newest second held
// carries what is dated after it. So whenever a peer is identified, each group this node holds
// whose member the peer is (signals/signal_members_book.hpp) is asked one page after now, which
// carries no rows and the withdrawals of the last while before it
// (core/store/message_deletions.hpp). It is saved as a command's page is, which no pass pages
// on from.
//
// Any peer can connect, under as many peer ids as it makes up, and each identify is handled on
// the network task: the groups and their members are the people book's (group_people.hpp), read
// from memory, so an identify reads no store. Only a member's pairs are noted: a pair asked is
// not asked again for `kGap`, so a connection that comes and goes costs a member one page a
// group; the table keeps the `kKept` pairs asked latest, and strangers take no place in it.
//
//   context.withdrawal_asks->ask_member(context, peer);   // on each identify of a peer
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct SwarmTaskContext;

class WithdrawalAsks {
 public:
  static constexpr std::int64_t kGap = 600;
  static constexpr std::size_t kKept = 4096;

  /// Asks `peer` for the withdrawals of each group it is a member of here, where due.
  void ask_member(const SwarmTaskContext& context, const p2p::PeerId& peer);

  /// Whether the pair was not asked within `kGap` of `now` (Unix seconds).
  bool due(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now);
  /// The pair asked `now`; past `kKept` pairs, the one asked longest ago gives way.
  void note(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now);

 private:
  using Pair = std::pair<std::string, p2p::PeerId>;

  std::mutex mutex_;
  std::map<Pair, std::int64_t> asked_;
  std::set<std::pair<std::int64_t, Pair>> by_time_;  // the same pairs, the one asked longest ago first
};

}  // namespace corvetail::app::swarm_task
