#pragma once
// BackfillTask: everything one claimed backfill run does, as a polled state machine without I/O.
// It drives like `BackfillDriver` (the caller polls it with the clock and the nerves connected
// now, sends the page requests it returns, feeds back answers and failures, and wakes it at
// `next_deadline`) and adds one wait of its own: a comparison with a sibling by reconciliation,
// which the caller runs with a `ComparisonDriver` when `comparison()` asks for one and hands back
// through `on_comparison`.
//
//   BackfillTask task(std::move(claimed), timings_of(claimed.run));
//   for (auto& r : task.poll(now, nerves, holds_token)) send(r);     // task.on_page(r.id, …)
//   if (auto wanted = task.comparison()) run_comparison(*wanted);    // task.on_comparison(…)
//   if (task.outcome()) { if (auto d = task.nerve_delta()) ask_nerves(*d); }
//
// Most runs ask their plan's siblings for a first page (the sibling pass), then hand the fill to
// the driver. A run for an opened group screen first gives the account's other devices their
// turn: a pass over the siblings that reconcile, a page-by-page delta with the one that has the
// group, a comparison of the two message sets, and only then turns into its follow-up (a fill or
// a delta asked of the nerves). A fill that reaches the end of the history may compare with the
// next sibling, then finishes: fill mark, gap note, history complete, the nerve delta checking
// the top, the sibling's cut note.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/backfill_driver.hpp"
#include "core/history/backfill_run.hpp"
#include "core/history/comparison_driver.hpp"
#include "core/history/cut_rules.hpp"
#include "core/history/pass_end.hpp"
#include "core/history/sibling_pass.hpp"

namespace corvetail::core {

/// A comparison the task waits for: with whom, and the label its log lines carry ("entrar" on
/// opening the group, "tras el pase" once a fill reached the end of the history).
struct ComparisonWanted {
  SiblingEntry sibling;
  std::string label;
};

class BackfillTask {
 public:
  BackfillTask(ClaimedRun claimed, BackfillTimings timings);
  /// However the task ends or is dropped, the group's entry is released if it still holds it.
  ~BackfillTask();
  BackfillTask(BackfillTask&&) = default;
  BackfillTask& operator=(BackfillTask&&) = delete;
  BackfillTask(const BackfillTask&) = delete;
  BackfillTask& operator=(const BackfillTask&) = delete;

  /// `sources`: the connected nerves, in order of preference. `holds_token`: whether the run
  /// still owns its group.
  std::vector<PageRequest> poll(p2p::Instant now, const std::vector<p2p::PeerId>& sources, bool holds_token);
  void on_page(std::uint64_t id, const HistoryPageAnswer& answer, p2p::Instant now);
  void on_failure(std::uint64_t id, HistoryRequestError error, p2p::Instant now);
  /// The comparison asked for by `comparison()` ended; taken in at the next poll.
  void on_comparison(const ComparisonResult& result);

  std::optional<p2p::Instant> next_deadline() const;
  std::optional<BackfillOutcome> outcome() const { return outcome_; }
  /// Once ended: the delta the nerves are to be asked for. The run's entry is released by then
  /// when the task handed over to the nerves itself.
  const std::optional<NerveDeltaAsk>& nerve_delta() const { return nerve_delta_; }
  const BackfillProgress& progress() const;
  const std::string& group_id() const { return claimed_.run.group_id; }
  /// While waiting for a comparison the caller runs.
  const std::optional<ComparisonWanted>& comparison() const { return wanted_; }
  /// The run as it stands: its reason once rewritten, its excluded sibling.
  const BackfillRun& run() const { return claimed_.run; }
  const std::optional<SiblingPlan>& plan() const { return plan_; }

 private:
  enum class Stage : std::uint8_t { Contact, Window, Comparing, SiblingFill, Driving, Finished };
  enum class CompareFor : std::uint8_t { Entering, AfterPass };

  // Opening a group screen.
  void prepare_entering(const backfill_reason::EnterGroup& entering);
  void switch_into_follow_up();
  void contact_over(const SiblingPassResult& result, p2p::Instant now);
  void start_window(const SiblingFirstPage& first);
  std::vector<PageRequest> poll_window(p2p::Instant now, bool holds_token);
  void take_window_page(const HistoryPageAnswer& page, p2p::Instant now);
  void end_window(SiblingEnd reason, p2p::Instant now);
  void compare(const SiblingCandidate& sibling, CompareFor purpose);
  void compared(p2p::Instant now, bool holds_token);
  void decide(const ComparedSibling& with, std::int64_t total, p2p::Instant now, bool holds_token);
  void turn_into(const BackfillReason& reason, bool promote);
  void delta_after_sibling(std::int64_t sibling_total, p2p::Instant now);

  // The fill.
  void start_fill(std::optional<SiblingPlan> plan);
  void start_driver(const SiblingFirstPage& first, p2p::Instant now);
  void drive_from_nerves();
  void hold_driver_in_background();
  void mark_fill_start();
  void follow_fill_mark(bool from_sibling);
  std::int64_t fill_mark_floor() const;
  void after_driver_step(p2p::Instant now, bool holds_token, bool from_sibling = false);
  void note_cut_at_start(const SiblingFirstPage& first);
  void driver_ended(p2p::Instant now, bool holds_token);
  std::vector<PageRequest> poll_sibling_fill(p2p::Instant now, bool holds_token);
  void sibling_fill_ended(SiblingEnd end, p2p::Instant now);
  void finish_fill(p2p::Instant now, bool holds_token, std::optional<ComparedSibling> with);

  std::vector<PageRequest> step(p2p::Instant now, const std::vector<p2p::PeerId>& sources, bool holds_token);
  std::vector<PageRequest> poll_contact(p2p::Instant now, bool holds_token);
  std::vector<PageRequest> poll_driver(p2p::Instant now, const std::vector<p2p::PeerId>& sources, bool holds_token);
  const backfill_reason::EnterGroup& entering() const;
  bool still_holds() const;
  void leave(std::int64_t after_ts);
  void finish(BackfillOutcome outcome, std::optional<NerveDeltaAsk> delta = std::nullopt);
  std::vector<PageRequest> outward(std::vector<PageRequest> inner);
  std::optional<std::uint64_t> take_inner_id(std::uint64_t id);
  void next_machine();
  p2p::Duration elapsed(p2p::Instant now) const { return now - started_.value_or(now); }

  ClaimedRun claimed_;
  BackfillTimings timings_;
  std::optional<p2p::Instant> started_;
  Stage stage_ = Stage::Contact;
  bool filling_ = false;  // the fill has begun: a sibling pass now only looks for its first page
  std::optional<SiblingPlan> plan_;
  std::optional<SiblingPass> pass_;
  std::optional<HistoryLadder> window_;
  std::optional<p2p::PeerId> sibling_;
  p2p::Instant pause_until_{};
  std::optional<HistoryPageAnswer> page_at_hand_;
  std::optional<BackfillDriver> driver_;
  std::optional<std::int64_t> mark_floor_;  // where the fill mark stands, once written
  std::optional<SiblingCut> cut_;
  std::optional<ComparisonWanted> wanted_;
  std::optional<ComparisonResult> comparison_result_;
  CompareFor compare_for_ = CompareFor::Entering;
  BackfillProgress progress_;
  std::optional<backfill_reason::EnterGroup> entering_;  // the opening, before its rewrite
  std::optional<SiblingFirstPage> first_page_;           // the sibling's page the fill started from
  std::uint64_t generation_ = 0;
  std::map<std::uint64_t, std::uint64_t> inner_ids_;
  std::uint64_t next_id_ = 1;
  std::optional<BackfillOutcome> outcome_;
  std::optional<NerveDeltaAsk> nerve_delta_;
};

}  // namespace corvetail::core
