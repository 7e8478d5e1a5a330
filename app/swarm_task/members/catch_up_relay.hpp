#pragma once
// CatchUpRelay: one member of a group at a time pages what this node missed of it. A program
// back after days meets every member it shares groups with within seconds, and each would be
// asked for each group from the same second (withdrawal_asks.hpp): every missing row would come
// once a member met. Here the first member met pages the group; each one met meanwhile waits its
// turn and, once the one before is done, is asked from the second the rows it brought ended on.
// What a member holds past them comes then; what it holds among them the page step sees in its
// total, compared with the rows held here once the one before has stored its own, and fetches with
// a full pass (history/full_pass_steps.hpp), as for any member that counts more.
//
// The one paging may stop short: its page fails, it goes away, it is given up, or its request
// could not go out. The next member waiting is then asked from where it stopped. One heard of
// for `kQuiet` hands over too, from where it last was (a pause, a refused page's minute and a
// saver's backlog all pass well within it). Past `kWaitingMax` members waiting on a group, a
// member met is asked at once, as if nobody paged it.
//
// Whoever holds the group's key can prove it under ids it makes up, and each would wait its turn
// and say nothing when it came. So the members who answered this node in this run (a page of any
// group) take their turns before those who did not, and the time a group is held by members
// giving no sign (from their turn's start or their last page to their hand-over, the current
// one's included) is bounded for the group's relay as a whole: past `kSilentHold`, every member
// still waiting is asked at once and the relay ends, so a few minutes in all whatever the number
// of silent ids. A member that stops short after its pages (given up after its unanswered pages,
// a minute apart) hands over well within it.
//
// The catch-up asks `take` for each group and member; the history saver tells `moved` of every
// page nobody waited for and every such request not had (only the pages of the member paging
// a group move its turn; any member's pages show it answers), and hands the quiet ones over
// with `overdue` on its minute. Safe from any thread: one mutex, held for one call.
//
//   if (relay.take(group, member, after, now)) ask(member, after);      // else it waits
//   for (auto& turn : relay.moved(group, peer, CatchUpRelay::Step::Ended, at, now)) ask(turn.peer, turn.after);
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "core/node/nerve_history_gate.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// A member whose turn came: asked for the group's rows after the second `after`.
struct CatchUpTurn {
  std::string group_id;
  p2p::PeerId peer;
  std::int64_t after = 0;
  bool operator==(const CatchUpTurn&) const = default;
};

class CatchUpRelay {
 public:
  static constexpr p2p::Duration kQuiet = std::chrono::minutes(3);
  /// How long, in all, members giving no sign may hold one group's relay.
  static constexpr p2p::Duration kSilentHold = std::chrono::minutes(5);
  static constexpr std::size_t kWaitingMax = 64;
  /// The members remembered as having answered; the oldest gives way.
  static constexpr std::size_t kAnsweredKept = 4096;

  /// What became of a peer's pages of a group nobody waited for.
  enum class Step {
    GoesOn,  // a page came and more follow
    Ended,   // a page came and was the last
    NotHad,  // the request failed or could not go out
  };

  /// `peer`, a member met, would be asked for the group's rows after `after`: true when it is
  /// to be asked now (nobody pages the group, the one who did went quiet, it is that one, the
  /// waiting are too many, or the group was held by silent members long enough), false when it
  /// waits for its turn.
  bool take(const std::string& group_id, const p2p::PeerId& peer, std::int64_t after, p2p::Instant now);
  /// A page of `peer` for the group came (stored or not), or its request was not had: its pages
  /// go on after the second `at`, or they ended there. The turns that follow when the pages were
  /// those of the member paging the group and they ended: the next one's, or every waiting
  /// member's once silent ones held the group `kSilentHold`.
  std::vector<CatchUpTurn> moved(const std::string& group_id, const p2p::PeerId& peer, Step step, std::int64_t at,
                                 p2p::Instant now);
  /// The turns that follow on the groups whose member paging went quiet, or that silent members
  /// held `kSilentHold`.
  std::vector<CatchUpTurn> overdue(p2p::Instant now);

 private:
  struct Relay {
    p2p::PeerId pager;
    std::int64_t at = 0;  // where its pages stand: the second they go on, or ended, after
    p2p::Instant touched{};  // the pager's last sign: its turn's start or its last page
    std::deque<p2p::PeerId> waiting;
    /// The time the turns ended without a sign held the group, since their last sign.
    p2p::Duration silent_held{};
  };
  using Relays = std::map<std::string, Relay>;

  /// Whether silent members have held the relay `kSilentHold`, the current pager's time since
  /// its last sign included.
  static bool silence_spent(const Relay& relay, p2p::Instant now);
  /// The pager's turn ends, `silent`: without a sign since `touched`. The next one waiting, one
  /// who answered first, pages the group from `at`; past `kSilentHold`, everyone waiting is
  /// asked from `at` and the relay ends, as it does with nobody waiting.
  std::vector<CatchUpTurn> hand_over(Relays::iterator relay, std::int64_t at, p2p::Instant now, bool silent);
  /// Every member waiting is asked from `at`, and the group's relay ends.
  std::vector<CatchUpTurn> release(Relays::iterator relay, std::int64_t at);

  std::mutex mutex_;
  Relays relays_;
  core::BoundedPeerSet answered_{kAnsweredKept};
};

/// Asks each member whose turn came for the group's rows after its second, the pages going to the
/// history saver; a turn that cannot go out (a full queue) ends at once, handing over to the next.
void ask_catch_up_turns(CatchUpRelay& relay, SwarmCommandSender commands, std::vector<CatchUpTurn> turns,
                        p2p::Instant now);

}  // namespace corvetail::app::swarm_task
