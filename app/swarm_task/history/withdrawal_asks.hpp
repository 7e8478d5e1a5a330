#pragma once
// Withdrawals a member holds that this node missed, asked for when the two meet. A member that
// was away comes back without reopening anything (its program joins a group's topic only when
// the group is opened), and a row this node took from another member who missed a withdrawal is
// withdrawn by nothing this node would ask otherwise: a page asked from the newest second held
// carries what is dated after it. So whenever a peer is identified, each group this node holds
// whose member the peer is (core/messaging/signal_members.hpp) is asked one page after
// now, which carries no rows and the withdrawals of the last while before it
// (core/store/message_deletions.hpp). It is saved as a command's page is, which no pass pages
// on from. A pair looked at is not looked at again for `kGap`, so a connection that comes and
// goes costs one look (and for a member one page) a group; the table keeps `kKept` pairs, the
// oldest giving way.
//
//   context.withdrawal_asks->ask_member(context, peer);   // on each identify of a peer
#include <cstdint>
#include <map>
#include <mutex>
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

  /// Whether the pair was not looked at within `kGap` of `now` (Unix seconds).
  bool due(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now);
  /// The pair looked at `now`.
  void note(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, p2p::PeerId>, std::int64_t> asked_;
};

}  // namespace corvetail::app::swarm_task
