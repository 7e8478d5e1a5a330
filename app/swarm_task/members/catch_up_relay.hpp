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
// The catch-up asks `take` for each group and member; the history saver tells `moved` of every
// page nobody waited for and every such request not had (only the pages of the member paging
// a group count), and hands the quiet ones over with `overdue` on its minute. Safe from any
// thread: one mutex, held for one call.
//
//   if (relay.take(group, member, after, now)) ask(member, after);      // else it waits
//   if (auto turn = relay.moved(group, peer, false, at, now)) ask(turn->peer, turn->after);
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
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
  static constexpr std::size_t kWaitingMax = 64;

  /// `peer`, a member met, would be asked for the group's rows after `after`: true when it is
  /// to be asked now (nobody pages the group, the one who did went quiet, it is that one, or
  /// the waiting are too many), false when it waits for its turn.
  bool take(const std::string& group_id, const p2p::PeerId& peer, std::int64_t after, p2p::Instant now);
  /// A page of `peer` for the group was stored, or its request was not had: its pages go on
  /// after the second `at` (`going_on`), or they ended there. The next member's turn when the
  /// pages were those of the member paging the group and they ended.
  std::optional<CatchUpTurn> moved(const std::string& group_id, const p2p::PeerId& peer, bool going_on,
                                   std::int64_t at, p2p::Instant now);
  /// The next members' turns on the groups whose member paging went quiet.
  std::vector<CatchUpTurn> overdue(p2p::Instant now);

 private:
  struct Relay {
    p2p::PeerId pager;
    std::int64_t at = 0;  // where its pages stand: the second they go on, or ended, after
    p2p::Instant touched{};
    std::deque<p2p::PeerId> waiting;
  };
  using Relays = std::map<std::string, Relay>;

  /// The next one waiting pages the group from `at`; none waiting: the group's relay ends.
  std::optional<CatchUpTurn> hand_over(Relays::iterator relay, std::int64_t at, p2p::Instant now);

  std::mutex mutex_;
  Relays relays_;
};

/// Asks the member whose turn came for the group's rows after its second, the pages going to the
/// history saver; a turn that cannot go out (a full queue) ends at once, handing over to the next.
void ask_catch_up_turn(CatchUpRelay& relay, SwarmCommandSender commands, std::optional<CatchUpTurn> turn,
                       p2p::Instant now);

}  // namespace corvetail::app::swarm_task
