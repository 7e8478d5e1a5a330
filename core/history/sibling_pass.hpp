#pragma once
// The sibling pass: before the nerves, a run may ask the account's other devices (siblings) for
// the group's history, since one that has been in the group longer usually holds it already and
// answers over a direct or local link. The `SiblingPlan` lists the candidates in order; the pass
// keeps the plan's counters, bounds and state byte (6 first contact, 7 paging, 0–5 ended with
// that `SiblingEnd`).
//
// `SiblingPass` is one step of it as a polled state machine without I/O, in two modes: the first
// contact (candidate after candidate until one has the group) and the next page of the sibling
// the pass stays with. Either asks one page at a time, retries a page whose connection closed
// while the sibling stays connected, and waits at the foreground gate while the application is
// in the background:
//
//   auto pass = SiblingPass::first_contact(run, token, started, after);
//   for (auto& r : pass.poll(now, plan, holds_token)) send(r);   // later: pass.on_page(r.id, …)
//   if (auto done = pass.result()) …                              // a page, an end, or stopped
//
// Answers are taken in at the next poll, so every token check happens before anything is written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/history/backfill_driver.hpp"
#include "core/history/backfill_run.hpp"
#include "core/history/cut_rules.hpp"
#include "core/history/foreground_gate.hpp"
#include "core/history/history_request_error.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::core {

/// One sibling page request's result as the pass's steps read it.
struct SiblingAnswer {
  enum class Kind : std::uint8_t { Empty = 0, Rows = 1, Failed = 2, Late = 3 };
  Kind kind = Kind::Failed;
  std::int64_t oldest = 0;
  std::int64_t newest = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::int64_t total = 0;
  HistoryPageAnswer page;

  static SiblingAnswer of_page(const HistoryPageAnswer& page);
  /// The asker's own deadline gives Late; every other failure Failed.
  static SiblingAnswer of_failure(HistoryRequestError error);
};

struct SiblingStep {
  enum class Kind : std::uint8_t { Continue, NextCandidate, Ended };
  Kind kind = Kind::Ended;
  SiblingEnd end = SiblingEnd::Failure;  // Ended
};

/// A first-contact answer against the plan. `after`: the value the page was asked after (the
/// largest value for a probe, which moves no bound).
SiblingStep step_first_contact(SiblingPlan& plan, p2p::Duration elapsed, std::int64_t after,
                               const SiblingAnswer& answer);
/// A later page of the sibling the pass stays with.
SiblingStep step_next_page(SiblingPlan& plan, p2p::Duration elapsed, std::int64_t after, const SiblingAnswer& answer);

/// The current candidate's timeout: at the first contact the short one over a direct or local
/// link and the middle one over a relay, the long one for every later page.
p2p::Duration sibling_timeout(const SiblingPlan& plan);
/// "relay", "directa", "lan".
std::string_view sibling_link_text(std::uint8_t link);

/// "[HIST] {group} hermano {sibling} {reason} → nerves desde {ts=after | la sonda}".
void log_sibling_end(std::string_view group_id, const p2p::PeerId& sibling, SiblingEnd reason, std::int64_t after);

struct SiblingPassResult {
  enum class Kind : std::uint8_t { Page, Ended, Stopped };
  Kind kind = Kind::Ended;
  std::optional<SiblingFirstPage> page;  // Page
  SiblingEnd end = SiblingEnd::Failure;  // Ended
};

class SiblingPass {
 public:
  /// Walks the plan's candidates from its cursor with `after` (the largest value: a probe).
  static SiblingPass first_contact(const BackfillRun& run, std::uint64_t token, p2p::Instant started,
                                   std::int64_t after);
  /// Asks the current candidate for the page after `start`; writes no end line of its own.
  static SiblingPass next_page(const BackfillRun& run, std::uint64_t token, p2p::Instant started,
                               const PageStart& start);

  std::vector<PageRequest> poll(p2p::Instant now, SiblingPlan& plan, bool holds_token);
  void on_page(std::uint64_t id, const HistoryPageAnswer& answer, p2p::Instant now);
  void on_failure(std::uint64_t id, HistoryRequestError error, p2p::Instant now);
  std::optional<p2p::Instant> next_deadline() const;
  const std::optional<SiblingPassResult>& result() const { return result_; }
  std::int64_t after() const { return after_; }

 private:
  enum class Phase : std::uint8_t { Ready, Asked, RetryPause, Answered, Finished };
  SiblingPass(const BackfillRun& run, std::uint64_t token, p2p::Instant started, std::int64_t after,
              std::optional<std::string> after_row, bool first);

  std::vector<PageRequest> ask(p2p::Instant now, SiblingPlan& plan);
  std::optional<SiblingEnd> cannot_ask(const SiblingPlan& plan);
  bool still_connected(const SiblingPlan& plan);
  void retry_or_answer(p2p::Instant now, SiblingPlan& plan);
  void take_answer(p2p::Instant now, SiblingPlan& plan);
  void announce(const SiblingPlan& plan);
  void end(SiblingPlan& plan, SiblingEnd reason, bool holds_token);
  void stop();

  BackfillRun run_;
  std::uint64_t token_ = 0;
  p2p::Instant started_;
  std::int64_t after_ = 0;
  std::optional<std::string> after_row_;
  bool first_ = true;
  bool announced_ = false;
  ForegroundGate gate_;
  Phase phase_ = Phase::Ready;
  std::uint64_t next_id_ = 1;
  std::optional<PageRequest> asked_;
  p2p::Instant deadline_{};
  std::uint32_t attempts_ = 0;
  std::optional<SiblingAnswer> answer_;
  std::optional<HistoryRequestError> closed_;
  std::optional<SiblingPassResult> result_;
};

}  // namespace corvetail::core
