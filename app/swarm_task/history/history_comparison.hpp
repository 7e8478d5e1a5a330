#pragma once
// HistoryComparison: the network task's side of one comparison of a group's history with an own
// device. It performs what the `ComparisonDriver` asks: the store reads on the blocking pool,
// the rounds and fetches through the node's reconciliation requests, the fetched rows through
// the history saver (whose report on them is the batch's answer), and the notes after every
// plan on the blocking pool again; the session's hashing runs there too. It never blocks: `step` does what can be done now and
// returns; whatever it waits for wakes the task through the waker of the context it was given.
//
//   HistoryComparison compare(run, token, wanted, now);
//   if (auto result = compare.step(run, now, cx, ports)) task.on_comparison(*result);
//
// The gate is read before every exchange: the run still holds its group, the foreground gate,
// the network not metered, the sibling still connected. A round or fetch not answered by its
// deadline counts as unanswered; what arrives later is dropped with its receiver.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "app/swarm_task/history/history_reply.hpp"
#include "app/swarm_task/history/history_save_queue.hpp"
#include "core/history/backfill_task.hpp"
#include "core/history/comparison_driver.hpp"
#include "core/history/foreground_gate.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app::swarm_task {

/// What a comparison reaches of the node.
struct ComparisonPorts {
  /// Into the node's reconciliation requests; a dropped request closes its reply.
  std::function<void(command::ReconExchange)> send_round = [](command::ReconExchange) {};
  std::function<void(command::ReconRequest)> send_fetch = [](command::ReconRequest) {};
  /// The blocking pool; tests run the job in place.
  std::function<void(std::function<void()>)> spawn_blocking = [](std::function<void()> job) { job(); };
  /// Where the fetched rows are saved.
  std::shared_ptr<HistorySaveQueue> saves = std::make_shared<HistorySaveQueue>();
};

class HistoryComparison {
 public:
  HistoryComparison(const core::BackfillRun& run, std::uint64_t token, core::ComparisonWanted wanted, p2p::Instant now);

  /// Takes in what came back, performs the next asks; the result once the comparison ended
  /// (the sibling is then marked as no longer reconciling when the end says so).
  std::optional<core::ComparisonResult> step(const core::BackfillRun& run, p2p::Instant now, p2p::Context& cx,
                                             const ComparisonPorts& ports);
  /// The deadline of the exchange waited for, or the foreground gate's next look.
  std::optional<p2p::Instant> next_deadline() const;

 private:
  enum class Waiting : std::uint8_t { Nothing, OwnSet, Round, Hashing, Needs, Fetch, Saved, Notes };

  bool take_answers(const core::BackfillRun& run, p2p::Instant now, p2p::Context& cx,
                    const ComparisonPorts& ports);
  void take_round(const core::BackfillRun& run, std::optional<ReconAnswer> answer, p2p::Instant now,
                  const ComparisonPorts& ports);
  void take_fetch(const core::BackfillRun& run, std::optional<ReconAnswer> answer, p2p::Instant now,
                  const ComparisonPorts& ports);
  void take_saved(const core::BackfillRun& run, std::optional<ByIdOutcome> outcome, const ComparisonPorts& ports);
  void take_needs(const core::BackfillRun& run, std::optional<Result<core::NeedLookups>> lookups,
                  const ComparisonPorts& ports);
  void perform(const core::BackfillRun& run, core::ComparisonAsk ask, const ComparisonPorts& ports);
  void write_notes(const core::BackfillRun& run, const core::FetchPlan& plan, std::optional<std::int64_t> oldest,
                   const ComparisonPorts& ports);
  void note_source(const core::BackfillRun& run, core::SourceEvent event);
  core::SourceEvent answered(const core::BackfillRun& run) const;
  void hash(const ComparisonPorts& ports, std::function<void(core::ComparisonDriver&)> work);
  void take_hashed(const core::BackfillRun& run, std::optional<std::shared_ptr<core::ComparisonDriver>> back,
                   p2p::Instant now);
  core::ComparisonGateView gate(const core::BackfillRun& run, p2p::Instant now);

  std::uint64_t token_;
  core::SiblingEntry sibling_;
  // Away on the blocking pool while the session hashes (beginning a session, taking a round's
  // answer); nothing else touches it meanwhile.
  std::shared_ptr<core::ComparisonDriver> driver_;
  p2p::Instant started_;
  core::ComparisonStats stats_before_hashing_;
  std::optional<core::ComparisonResult> lost_;  // the session was lost while hashing
  core::ForegroundGate foreground_;
  Waiting waiting_ = Waiting::Nothing;
  p2p::Instant deadline_{};
  p2p::Instant arrived_{};  // when the fetch's answer came: the saver's time is not the sibling's
  std::vector<core::ReconItem> batch_;
  std::optional<p2p::OneshotReceiver<Result<core::OwnItemSet>>> own_set_;
  std::optional<p2p::OneshotReceiver<ReconAnswer>> answer_;
  std::optional<p2p::OneshotReceiver<Result<core::NeedLookups>>> needs_;
  std::optional<p2p::OneshotReceiver<ByIdOutcome>> saved_;
  std::optional<p2p::OneshotReceiver<bool>> notes_;
  std::optional<p2p::OneshotReceiver<std::shared_ptr<core::ComparisonDriver>>> hashing_;
  std::optional<p2p::Instant> foreground_check_;
};

}  // namespace corvetail::app::swarm_task
