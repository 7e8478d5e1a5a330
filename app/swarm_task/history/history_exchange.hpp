#pragma once
// HistoryExchange: the swarm task's side of "/crvt3/sync/1.0.0", both ways. Inbound requests go
// to the page server (admission on the network task, preparation behind the permit). The
// node's own requests — pages of its backfill runs and pages asked by commands — are filed in
// one pending table; their answers are queued for the history saver, never saved here, and a
// run learns its page's outcome when the saver hands it back (`take_saved`). Runs are driven
// by `tick`, with the clock and the sources the caller counts as connected. A run is claimed
// for its reason through the host; when it ends handing over to the nerves, the host asks them,
// and the member whose total showed the fill short as well.
//
//   exchange.start_backfill("group-id", core::backfill_reason::FillFromScratch{});
//   exchange.handle_event(history_event);                                      // every event
//   exchange.take_saved(saved_page);                                           // from the saver
//   exchange.tick(timers->now(), swarm.behaviour().history_sync(), sources);   // at next_deadline
//
// A page whose save failed counts as a failed request: the run asks for it again. An answer that
// matches no pending request is dropped with a log line. A backfill page lost with one of its
// peer's connections is asked again on the next tick (three tries in all).
//
// Pages for the saver come in chains, one per group and peer (history_chains.hpp): a start that
// a running chain already covers is not sent. A page of one the peer left unanswered is asked
// again after the server's minute; the third request of the group in a row the peer leaves
// unanswered gives it up for the group (refusal_streaks.hpp), for the runs too, which count
// their own pages in the same streaks: nothing more of the group is asked of it until it
// answers, it connects anew or comes back to the open group (it alone is forgiven then), or the
// user opens the group again (a run of the opening starts, or its members are asked).
//
// A page asked for the saver (nobody waits for it: the members' and the Nerve nodes' catch-up
// on entering a group, the full-pass steps) counts for its group's sync state as a run's pages
// do: the host hears it asked here and failed here; the saver reports its answer once stored.
// Without that, entering a group whose history needs no fill would restart its sync state with
// nothing left to conclude it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/swarm_task/history/history_chains.hpp"
#include "app/swarm_task/history/history_comparison.hpp"
#include "app/swarm_task/history/history_host.hpp"
#include "app/swarm_task/history/history_pending.hpp"
#include "app/swarm_task/history/history_save_queue.hpp"
#include "core/history/backfill_driver.hpp"
#include "core/history/backfill_registry.hpp"
#include "core/history/backfill_task.hpp"
#include "core/history/history_page_server.hpp"
#include "core/history/refusal_streaks.hpp"
#include "core/history/run_ends.hpp"
#include "core/node/node_behaviour.hpp"
#include "core/node/node_behaviour_event.hpp"

namespace corvetail::app::swarm_task {

struct HistoryExchangeSetup {
  core::HistoryServeState serving;
  core::RequesterFacts facts;
  std::function<bool()> metered = [] { return false; };
  /// This node's proof that it holds the group's key, which its requests carry; empty: none.
  std::function<Bytes(const std::string& group_id)> member_proof = [](const std::string&) { return Bytes{}; };
  std::function<std::uint64_t()> now_unix;
  /// Whether the swarm holds a connection to the peer now.
  std::function<bool(const p2p::PeerId&)> is_connected = [](const p2p::PeerId&) { return true; };
  /// Where received pages and unwatched failures go; the history saver stores them.
  std::shared_ptr<HistorySaveQueue> saves = std::make_shared<HistorySaveQueue>();
  /// The chains of pages for the saver; the saver says where each goes on.
  std::shared_ptr<HistoryChains> chains = std::make_shared<HistoryChains>();
  /// What the runs reach of the node: its nerves, its siblings, the foreground.
  std::shared_ptr<core::HistoryHost> host = std::make_shared<NodeHistoryHost>(NodeHistoryHostParts{});
  /// Shared with whatever cancels or forgets a group's runs.
  std::shared_ptr<core::BackfillRegistry> registry = std::make_shared<core::BackfillRegistry>();
  /// Where the ends of the runs are told to those waiting for them.
  std::shared_ptr<core::RunEnds> run_ends = std::make_shared<core::RunEnds>();
  /// How the runs' comparisons with own devices reach the node (their saver is `saves`).
  ComparisonPorts comparisons;
  /// Called from any thread when a comparison's awaited answer or store step came back: the
  /// caller drives the runs again.
  std::function<void()> wake = [] {};
};

/// What drives one run: polled with the clock and the sources, fed every answer.
using RunDriver = core::BackfillTask;

class HistoryExchange {
 public:
  explicit HistoryExchange(HistoryExchangeSetup setup);

  /// False when a run of the group is already going here or the registry refuses the claim
  /// (another run keeps the group). The run starts from the group as stored now. A run the user's
  /// opening of the group starts (`opened`) may ask every source of it again.
  bool start_backfill(const std::string& group_id, core::BackfillReason reason, bool opened = false);
  /// A request whose page goes to the saver, sent on the next tick (the host's way in).
  void queue_page_request(const p2p::PeerId& peer, const std::string& group_id, std::int64_t after_ts);
  void handle_event(core::HistorySyncEvent& event);
  /// A page asked by a command: sent now when the peer is connected, else failed at once.
  void request_history(command::RequestHistory asked, core::HistorySyncBehaviour& behaviour);
  /// The saver's word on a run's page.
  void take_saved(SavedPage saved);
  /// The group is being opened: its sources that were given up may be asked again.
  void group_opened(const std::string& group_id) { refusals_->forgive_group(group_id); }
  /// A peer holding the open group came back to this node (member_return_asks.hpp): it alone is
  /// forgiven what it left unanswered, and the chain it left by is over (it may wait for a page
  /// lost with its connection), so that the ask of its return, a command once where it starts
  /// is read, opens a chain of its own.
  void member_back(const std::string& group_id, const p2p::PeerId& peer);
  /// The peer's last connection closed: once back, it is asked afresh.
  void peer_gone(const p2p::PeerId& peer) { refusals_->forgive_peer(peer); }
  /// Sends the re-asks, then drives every run; `sources` gives the peers a run may ask for its
  /// group, best first.
  void tick(p2p::Instant now, core::HistorySyncBehaviour& behaviour,
            const std::function<std::vector<p2p::PeerId>(const std::string&)>& sources);

  std::optional<p2p::Instant> next_deadline() const;
  /// The outcome of the group's last run once it ended.
  std::optional<core::BackfillOutcome> finished(const std::string& group_id) const;
  bool running(const std::string& group_id) const { return runs_.contains(group_id); }
  /// Whether a request is out, a page is with the saver or a re-ask waits: a run's deadline is
  /// then the run's, not the caller's pause.
  bool awaiting_answers() const {
    return !pending_.empty() || saving_ > 0 || !reasks_.empty() || !queued_.empty() || comparing();
  }
  const HistoryPendingTable& pending() const { return pending_; }
  const core::RefusalStreaks& refusals() const { return *refusals_; }
  const HistoryExchangeSetup& setup() const { return setup_; }

 private:
  struct Run {
    RunDriver driver;
    std::uint64_t token = 0;
    std::optional<HistoryComparison> comparison;  // while the run waits for one
  };

  void serve(const p2p::PeerId& peer, core::HistorySyncRequest request,
             p2p::request_response::ResponseChannel<core::HistorySyncResponse> channel);
  void take_response(const p2p::PeerId& peer, std::uint64_t outbound, core::HistorySyncResponse response,
                     p2p::Instant now);
  void take_failure(const p2p::PeerId& peer, std::uint64_t outbound,
                    const p2p::request_response::OutboundFailure& failure, p2p::Instant now);
  void give_up(PendingHistory entry, core::HistoryRequestError error, p2p::Instant now);
  void run_failed(const std::string& group_id, std::uint64_t request, core::HistoryRequestError error,
                  p2p::Instant now);
  /// What a page asked for the saver did, for the group's sync state.
  void note_source(const PendingHistory& entry, core::SourceEvent::Kind kind);
  /// Whether a page for the saver goes out: its peer was not given up for the group, and no
  /// running chain covers it.
  bool chain_may_ask(const PendingHistory& entry, p2p::Instant now);
  /// A page for the saver left unanswered: true when it is to be asked again after the
  /// server's minute, false when its peer is given up for the group.
  bool wait_out_refusal(PendingHistory& entry, p2p::Instant now);
  void send_reasks(core::HistorySyncBehaviour& behaviour, p2p::Instant now);
  void send_refused(core::HistorySyncBehaviour& behaviour, p2p::Instant now);
  void send_queued(core::HistorySyncBehaviour& behaviour);
  std::uint64_t send(core::HistorySyncBehaviour& behaviour, PendingHistory entry);
  void end_run(const std::string& group_id, core::BackfillOutcome outcome);
  void compare(const std::string& group_id, Run& run, p2p::Instant now);
  bool comparing() const;

  // Wakes whoever drives the runs; what a comparison waits for registers it.
  struct Wake;

  HistoryExchangeSetup setup_;
  std::map<std::string, Run> runs_;
  HistoryPendingTable pending_;
  std::vector<PendingHistory> reasks_;
  std::vector<std::pair<p2p::Instant, PendingHistory>> refused_;  // asked again once due
  std::shared_ptr<core::RefusalStreaks> refusals_ = std::make_shared<core::RefusalStreaks>();
  std::vector<command::RequestHistory> queued_;
  std::size_t saving_ = 0;  // pages of runs that the saver has not handed back yet
  std::map<std::string, core::BackfillOutcome> finished_;
  p2p::Context wake_cx_;
};

/// The request's end as the history runs count it.
core::HistoryRequestError history_error_of(const p2p::request_response::OutboundFailure& failure);

}  // namespace corvetail::app::swarm_task
