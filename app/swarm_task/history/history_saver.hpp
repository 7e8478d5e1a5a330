#pragma once
// HistorySaver: the one task that stores what the history exchange received. It takes the
// queue's items in arrival order and runs each save on the blocking pool, one at a time, so
// the network task never waits for a store and no two saves run at once. Once a minute it
// runs the full-pass tick the same way, so everything that touches the full-pass bookkeeping
// from outside the network task is serialised in this one queue.
//
//   auto saver = install_history_saver(queue, setup);   // once; nullopt the second time
//   p2p::spawn(io, std::move(*saver));                  // ends when the queue's senders are gone
//
// A page's save runs `core::save_history_page` (its rows' signatures checked on a few threads of
// the pool first, then one transaction: a store error leaves the page unsaved), removes the
// media of the rows its authors' withdrawals took, tells the interface what changed, answers a
// waiting command, hands a backfill run's answer back through `deliver` and gives the page to
// the full-pass step, telling the chain it belongs to whether it goes on; a page that brought the
// creator's deletion of the group deletes it through `group_deleted`. A failure
// nobody waited for goes to `request_failed`; the answer to a page nobody waited for reaches
// the group's sync state through `source_event`. An unexpected failure inside a save is logged
// and the saver goes on with the next item.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/records/interface_events.hpp"
#include "app/swarm_task/history/history_chains.hpp"
#include "app/swarm_task/history/history_save_queue.hpp"
#include "core/history/group_sync_notes.hpp"
#include "core/history/page_saver.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::swarm_task {

inline constexpr p2p::Duration kFullPassTickPeriod = std::chrono::seconds(60);

/// Where a peer's pages of a group that nobody waited for stand after one of them came or could
/// not be had: going on after the second `at`, or ended, whoever goes on asking after `at` (the
/// second of the newest row brought is asked again whole).
struct PagingMove {
  std::string group_id;
  p2p::PeerId peer;
  bool going_on = false;
  std::int64_t at = 0;
  /// A page of the peer came (stored or not); false: its request was not had.
  bool answered = true;
  /// Its request was refused for now, and is asked again after the peer's minute.
  bool refused = false;
};

/// One saved page as the full-pass step sees it.
struct SavedPageStep {
  const PageReply& page;
  const core::PageSaveReport& report;
};

struct HistorySaverSetup {
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::TimerSource> timers;
  /// The blocking pool; tests run the job in place.
  std::function<void(std::function<void()>)> spawn_blocking = [](std::function<void()> job) { job(); };
  /// Where a page's signature checks spread before its rows are admitted in order (the
  /// blocking pool); without it they are made in place.
  std::function<void(std::function<void()>)> check_pool;
  /// True when the peer is this node or another device of the account.
  std::function<bool(const p2p::PeerId&)> is_own_account = [](const p2p::PeerId&) { return false; };
  std::optional<core::PageSaveKeys> keys;
  /// Who the node counts as the groups' members, as a page's votes and withdrawals are judged.
  core::MemberBook members;
  /// Which peers are known to stand for which account, as a page's leaves and signs are read.
  core::PeerTies ties;
  /// The media of a row a page's withdrawal removed (its files, Lethe copies and keys).
  std::function<void(const core::AppliedDeletion&)> withdraw_media = [](const core::AppliedDeletion&) {};
  /// An own device's page changed who the group's people are here: the count is taken again.
  std::function<void(const std::string& group_id)> people_changed = [](const std::string&) {};
  /// A page stored rows of these writers in the group (group_people.hpp's `rows_stored`).
  std::function<void(const std::string& group_id, const std::vector<p2p::PeerId>& writers)> rows_stored =
      [](const std::string&, const std::vector<p2p::PeerId>&) {};
  /// A page brought signed leaves new here (core/history/page_people.hpp): those people count no
  /// more.
  std::function<void(const std::string& group_id, const std::vector<core::DeleteGroupSignal>& leaves)> members_left =
      [](const std::string&, const std::vector<core::DeleteGroupSignal>&) {};
  /// A page brought the creator's deletion of the group, checked here (core/history/page_saver.hpp):
  /// the group is deleted as the creator's own word on the topic deletes it.
  std::function<void(const core::DeleteGroupSignal& deletion)> group_deleted = [](const core::DeleteGroupSignal&) {};
  /// A page's withdrawals that would wait for their rows had a member passed them on, from a
  /// responder the group does not count yet (signals/unvouched_withdrawals.hpp).
  std::function<void(const std::string& group_id, const p2p::PeerId& source, std::vector<core::DeleteMediaSignal>)>
      unvouched = [](const std::string&, const p2p::PeerId&, std::vector<core::DeleteMediaSignal>) {};
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
  /// Back to the network task: the outcome of a backfill run's page.
  std::function<void(SavedPage)> deliver = [](SavedPage) {};
  /// The full-pass bookkeeping: after each saved page (answering the next page it asked of the
  /// same peer, if any), for each unwatched failure, every tick.
  std::function<std::optional<core::PageStart>(const SavedPageStep&)> page_step = [](const SavedPageStep&) {
    return std::optional<core::PageStart>();
  };
  std::function<void(const RequestFailed&)> request_failed = [](const RequestFailed&) {};
  std::function<void()> full_pass_tick = [] {};
  /// Told where the pages stand after each page nobody waited for, and after each such request
  /// not had or refused; run again on the minute, after the full-pass tick, and at the moment
  /// `paging_due` names, which wakes the saver when it comes closer (the members' catch-up hands
  /// a group on from there, members/catch_up_relay.hpp).
  std::function<void(const PagingMove&)> paging_moved = [](const PagingMove&) {};
  std::function<void()> paging_tick = [] {};
  std::function<std::optional<p2p::Instant>(const p2p::Context&)> paging_due = [](const p2p::Context&) {
    return std::optional<p2p::Instant>();
  };
  /// Told where each chain of pages nobody waited for goes on (the history exchange's); none:
  /// nobody keeps them.
  std::shared_ptr<HistoryChains> chains;
  /// The group's sync state: a page nobody waited for was answered (the responder's total and
  /// the local count after the save) or could not be saved.
  std::function<void(const std::string&, const p2p::PeerId&, const core::SourceEvent&)> source_event =
      [](const std::string&, const p2p::PeerId&, const core::SourceEvent&) {};
};

class HistorySaver final : public p2p::Future<void> {
 public:
  HistorySaver(std::weak_ptr<HistorySaveQueue> queue, p2p::Receiver<HistoryReply> items, HistorySaverSetup setup);
  p2p::Poll<void> poll(p2p::Context& cx) override;

 private:
  void start(std::function<void()> work, bool item);

  std::weak_ptr<HistorySaveQueue> queue_;  // for its backlog; the saver must not keep its sender alive
  p2p::Receiver<HistoryReply> items_;
  std::shared_ptr<const HistorySaverSetup> setup_;
  std::unique_ptr<p2p::Sleep> tick_;
  std::unique_ptr<p2p::Sleep> paging_;  // until `paging_due`
  struct Busy;
  std::shared_ptr<Busy> busy_;
};

/// The saver over the queue's receiving side; nullopt (with a log line) when a saver was
/// already installed.
std::optional<p2p::BoxFuture<void>> install_history_saver(const std::shared_ptr<HistorySaveQueue>& queue,
                                                          HistorySaverSetup setup);

/// Saves one item; synchronous, on the blocking pool.
void save_history_reply(const HistorySaverSetup& setup, HistoryReply item);

}  // namespace corvetail::app::swarm_task
