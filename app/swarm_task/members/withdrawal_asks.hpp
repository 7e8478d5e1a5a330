#pragma once
// What a member met again holds that this node missed: the rows written while the two were apart
// and the withdrawals. A member that was away comes back without reopening anything (its program
// joins a group's topic only when the group is opened), nor does this node's own program after a
// start or a pause, whose groups are open nowhere until a page opens one; and a row this node took
// from another member who missed a withdrawal is withdrawn by nothing this node would ask
// otherwise. So whenever a peer is identified, each group this node holds whose member the peer is
// (signals/signal_members_book.hpp) is asked from the second its history ends on
// (core::history_end_before: the newest row, the node's own sends not out yet left out), the
// page's saver storing the rows, paging on and comparing the member's total as for an opened
// group; the page that starts the ask carries the withdrawals of the while before it
// (core/store/message_deletions.hpp). A group whose only rows are the node's own sends not out
// yet (written just before a quit) is asked from the first of them. One member of a group pages
// it at a time (catch_up_relay.hpp): a member met while another pages the group waits for its
// turn, and is asked from where that one's rows ended. A group the node holds no history of is
// filled when it is opened: it is asked one page after now, which carries no rows, for the
// withdrawals alone.
//
// Any peer can connect, under as many peer ids as it makes up, and each identify is handled on
// the network task: the groups and their members are the people book's (group_people.hpp), read
// from memory, so an identify reads no store; where each group is asked from is read on the
// blocking pool (`context.spawn`), which queues the requests. Only a member's pairs are noted: a
// pair asked is not asked again for `kGap`, so a connection that comes and goes costs a member
// one page a group; the table keeps the `kKept` pairs asked latest, and strangers take no place
// in it.
//
// A peer identified before the book's first reading landed cannot be told a member or not yet:
// the first `kEarly` of them are asked once it lands. A peer that shows itself a member later
// (its proof, group_people.hpp's `on_counted`) is asked for that group then.
//
//   context.withdrawal_asks->ask_member(context, peer);   // on each identify of a peer
//   context.withdrawal_asks->book_loaded(context);        // once the book's reading landed
//   context.withdrawal_asks->ask_group(context, group_id, peer);   // the peer now counts there
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct SwarmTaskContext;

class WithdrawalAsks {
 public:
  static constexpr std::int64_t kGap = 600;
  static constexpr std::size_t kKept = 4096;
  static constexpr std::size_t kEarly = 256;

  /// Asks `peer` for what it holds of each group it is a member of here, where due; before the
  /// book's first reading landed, once it lands.
  void ask_member(const SwarmTaskContext& context, const p2p::PeerId& peer);
  /// The book's first reading landed: the peers identified before are asked now. Any thread.
  void book_loaded(const SwarmTaskContext& context);
  /// Asks `peer`, a member of the group here, for what it holds there, where due.
  void ask_group(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& peer);

  /// Whether the pair was not asked within `kGap` of `now` (Unix seconds).
  bool due(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now);
  /// The pair asked `now`; past `kKept` pairs, the one asked longest ago gives way.
  void note(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now);

 private:
  using Pair = std::pair<std::string, p2p::PeerId>;

  /// Whether the book has not read the store yet, the peer then kept for its landing.
  bool before_book(const SwarmTaskContext& context, const p2p::PeerId& peer);

  std::mutex mutex_;
  std::set<p2p::PeerId> early_;
  std::map<Pair, std::int64_t> asked_;
  std::set<std::pair<std::int64_t, Pair>> by_time_;  // the same pairs, the one asked longest ago first
};

/// One page of the group after `now` (Unix seconds) asked of the peer: no rows, the withdrawals
/// of the while before, and, when this node's request shows its proof, the peer's proof. Saved
/// as a command's page; false when the command queue was full.
bool ask_withdrawals_of(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& peer,
                        std::int64_t now);

/// Asks the member met for what it holds of each of `groups`: from the second each group's
/// history ends on, read on the blocking pool, for the page's saver; a group without history,
/// for its withdrawals alone (`ask_withdrawals_of`). A full queue drops the rest with a warning:
/// the next meeting asks again.
void ask_what_was_missed(const SwarmTaskContext& context, std::vector<std::string> groups, const p2p::PeerId& peer,
                         std::int64_t now);

}  // namespace corvetail::app::swarm_task
