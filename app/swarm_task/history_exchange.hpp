#pragma once
// HistoryExchange: the swarm task's side of "/crvt3/sync/1.0.0", both ways. Inbound requests go
// to the page server (admission on the network task, preparation behind the permit); answers to
// this node's own requests are saved as one page each and fed to the backfill run that asked;
// failures go to that run too. Runs are driven by `tick`, with the clock and the sources the
// caller counts as connected.
//
//   exchange.start_backfill("group-id");
//   exchange.handle_event(history_event);                                      // every event
//   exchange.tick(timers->now(), swarm.behaviour().history_sync(), sources);   // at next_deadline
//
// A page whose save failed counts as a failed request: the run asks for it again. An answer that
// no run is waiting for any more is dropped with a log line.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/interface_events.hpp"
#include "core/history/backfill_driver.hpp"
#include "core/history/backfill_registry.hpp"
#include "core/history/history_page_server.hpp"
#include "core/history/page_saver.hpp"
#include "core/node/node_behaviour.hpp"
#include "core/node/node_behaviour_event.hpp"

namespace corvetail::app::swarm_task {

struct HistoryExchangeSetup {
  core::HistoryServeState serving;
  core::RequesterFacts facts;
  /// True when the peer is this node or another device of the account (its pages are the
  /// account's own); false for everyone else.
  std::function<bool(const p2p::PeerId&)> is_own_account = [](const p2p::PeerId&) { return false; };
  std::function<bool()> metered = [] { return false; };
  /// Told when a page changed what the interface shows.
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
  std::function<std::uint64_t()> now_unix;
  std::optional<core::PageSaveKeys> keys;
  core::BackfillTimings timings;
  /// Shared with whatever cancels or forgets a group's runs.
  std::shared_ptr<core::BackfillRegistry> registry = std::make_shared<core::BackfillRegistry>();
};

class HistoryExchange {
 public:
  explicit HistoryExchange(HistoryExchangeSetup setup) : setup_(std::move(setup)) {}

  /// False when a run of the group is already going (here or claimed elsewhere).
  bool start_backfill(const std::string& group_id);
  void handle_event(core::HistorySyncEvent& event);
  /// Drives every run; `sources` gives the peers a run may ask for its group, best first.
  void tick(p2p::Instant now, core::HistorySyncBehaviour& behaviour,
            const std::function<std::vector<p2p::PeerId>(const std::string&)>& sources);

  std::optional<p2p::Instant> next_deadline() const;
  /// The outcome of the group's last run once it ended.
  std::optional<core::BackfillOutcome> finished(const std::string& group_id) const;
  bool running(const std::string& group_id) const { return runs_.contains(group_id); }
  /// Whether a request of a run is out: its deadline is the run's, not the caller's pause.
  bool awaiting_answers() const { return !pending_.empty(); }
  const HistoryExchangeSetup& setup() const { return setup_; }

 private:
  struct Run {
    core::BackfillDriver driver;
    std::uint64_t token = 0;
  };
  struct Pending {
    std::string group_id;
    std::uint64_t driver_request = 0;
  };

  void serve(const p2p::PeerId& peer, core::HistorySyncRequest request,
             p2p::request_response::ResponseChannel<core::HistorySyncResponse> channel);
  void take_response(const p2p::PeerId& peer, std::uint64_t outbound, const core::HistorySyncResponse& response,
                     p2p::Instant now);
  void announce(const core::PageSaveReport& saved, const core::HistorySyncResponse& response);
  void take_failure(std::uint64_t outbound, core::HistoryRequestError error, p2p::Instant now);
  void end_run(const std::string& group_id, core::BackfillOutcome outcome);

  HistoryExchangeSetup setup_;
  std::map<std::string, Run> runs_;
  std::map<std::uint64_t, Pending> pending_;  // by outbound request id
  std::map<std::string, core::BackfillOutcome> finished_;
};

/// The request's end as the history runs count it.
core::HistoryRequestError history_error_of(const p2p::request_response::OutboundFailure& failure);

}  // namespace corvetail::app::swarm_task
