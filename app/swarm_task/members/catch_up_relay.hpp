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
// and say nothing when it came; another member may refuse for now (the asker is over its limits
// there). Neither may keep an honest member met later waiting. So while every member asked for a
// group is still without its first page `kFirstPageWait` after it was asked, the next in line is
// asked beside them, up to `kPagingMax` at once. Each pages on to its end once it answers: a
// member slower than that to its first page brings the group's rows a second time, stored once,
// the price of not waiting on silent ones. A member that refuses for now hands its place to the
// next in line at once; the history exchange asks it again after its minute, outside the relay. And
// the members who answered this node in this run (a page of any group) take their turns before
// those who did not, and the time a group is held by members giving no sign (from their turn's
// start or their last page to their hand-over, the current ones' included, a time two of them
// held together counted once) is bounded for the group's relay as a whole: past `kSilentHold`,
// every member still waiting is asked at once and the relay ends, so a few minutes in all
// whatever the number of silent ids.
//
// The catch-up asks `take` for each group and member; the history saver tells `moved` of every
// page nobody waited for and every such request not had or refused (only the pages of the
// members paging a group move its turns; any member's pages show it answers), and asks for the
// turns that are `overdue` when `next_due` says, and on its minute. Safe from any thread: one
// mutex, held for one call.
//
//   if (relay.take(group, member, after, now)) ask(member, after);      // else it waits
//   for (auto& turn : relay.moved(group, peer, CatchUpRelay::Step::Ended, at, now)) ask(turn.peer, turn.after);
//   sleep_until(relay.next_due(cx)); for (auto& turn : relay.overdue(now)) ask(turn.peer, turn.after);
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "core/node/nerve_history_gate.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/core/waker.hpp"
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
  /// How long the members asked for a group may all be without their first page before the next
  /// in line is asked beside them: a member serves its first page within a second or two.
  static constexpr p2p::Duration kFirstPageWait = std::chrono::seconds(5);
  /// The members asked for one group at once: the first, and those asked beside it.
  static constexpr std::size_t kPagingMax = 4;
  static constexpr std::size_t kWaitingMax = 64;
  /// The members remembered as having answered; the oldest gives way.
  static constexpr std::size_t kAnsweredKept = 4096;

  /// What became of a peer's pages of a group nobody waited for.
  enum class Step {
    GoesOn,   // a page came and more follow
    Ended,    // a page came and was the last
    NotHad,   // the request failed or could not go out
    Refused,  // the peer refused it for now; the exchange asks it again after its minute
  };

  /// `peer`, a member met, would be asked for the group's rows after `after`: true when it is
  /// to be asked now (nobody pages the group, one who did went quiet, it pages it, the members
  /// asked are all without a first page and nobody waits before it, the waiting are too many,
  /// or the group was held by silent members long enough), false when it waits for its turn.
  bool take(const std::string& group_id, const p2p::PeerId& peer, std::int64_t after, p2p::Instant now);
  /// A page of `peer` for the group came (stored or not), or its request was not had or was
  /// refused: its pages go on after the second `at`, or they stopped there. The turns that follow
  /// when `peer` was paging the group and its turn ended: the next one's, or every waiting
  /// member's once silent ones held the group `kSilentHold`.
  std::vector<CatchUpTurn> moved(const std::string& group_id, const p2p::PeerId& peer, Step step, std::int64_t at,
                                 p2p::Instant now);
  /// The turns that follow at `now`: the next in line beside members still without a first page,
  /// the next after one gone quiet, or everyone waiting on a group silent members held
  /// `kSilentHold`.
  std::vector<CatchUpTurn> overdue(p2p::Instant now);
  /// When `overdue` has turns to give next; none while nothing waits on time. `cx`'s waker is
  /// woken when a call made meanwhile may have brought that moment closer.
  std::optional<p2p::Instant> next_due(const p2p::Context& cx);

 private:
  struct Turn {
    p2p::PeerId peer;
    p2p::Instant touched{};  // its last sign: its turn's start or its last page
    bool paged = false;      // a page of it came in this turn
  };
  struct Relay {
    std::vector<Turn> paging;  // at least one; at most kPagingMax
    std::int64_t at = 0;       // the furthest its members' pages stand: the second they go on, or ended, after
    std::deque<p2p::PeerId> waiting;
    /// The time the turns ended without a sign held the group since their last sign, a time two
    /// of them held together counted once, up to `counted_to`.
    p2p::Duration silent_held{};
    p2p::Instant counted_to{};
  };
  using Relays = std::map<std::string, Relay>;

  /// Whether silent members have held the relay `kSilentHold`, the current ones' time since
  /// their last sign included.
  static bool silence_spent(const Relay& relay, p2p::Instant now);
  /// Whether the next in line would be asked beside the members paging at `now`.
  static bool beside_due(const Relay& relay, p2p::Instant now);
  /// When `overdue_on` has something to do on the relay next.
  static std::optional<p2p::Instant> due(const Relay& relay);
  /// The turn's time since its last sign counts as the group held by silence.
  static void count_silence(Relay& relay, const Turn& turn, p2p::Instant now);
  /// The turn at `turn` ends, `silent`: without a sign since it was touched. The next one waiting,
  /// one who answered first, takes its place from the relay's `at`; past `kSilentHold`, everyone
  /// waiting is asked and the relay ends, as it does once nobody pages or waits.
  std::vector<CatchUpTurn> end_turn(Relays::iterator relay, std::size_t turn, p2p::Instant now, bool silent);
  /// The next one waiting, one who answered first, pages the group beside the others from `at`.
  CatchUpTurn next_in_line(Relays::iterator relay, p2p::Instant now);
  /// Every member waiting is asked from `at`, and the group's relay ends.
  std::vector<CatchUpTurn> release(Relays::iterator relay);
  /// The turns due at `now` on one group; its relay may be gone after.
  std::vector<CatchUpTurn> overdue_on(const std::string& group_id, p2p::Instant now);
  /// Wakes whoever waits on `next_due`, the lock released.
  void wake_due(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  Relays relays_;
  core::BoundedPeerSet answered_{kAnsweredKept};
  p2p::WakerSlot due_waker_;
};

/// Asks each member whose turn came for the group's rows after its second, the pages going to the
/// history saver; a turn that cannot go out (a full queue) ends at once, handing over to the next.
void ask_catch_up_turns(CatchUpRelay& relay, SwarmCommandSender commands, std::vector<CatchUpTurn> turns,
                        p2p::Instant now);

}  // namespace corvetail::app::swarm_task
