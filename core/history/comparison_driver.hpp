#pragma once
// ComparisonDriver: one comparison of a group's history with an own device (a sibling), around
// its `ComparisonSession`. The session knows what to send and what the answers mean; the driver
// owns the order of the steps, the gate before every exchange, the deadline of every request,
// the stop reason of every failure and the result. It does no I/O: the caller performs each
// `ComparisonAsk` (loading the own item set, a round, the look-ups of a need list, a fetch) and
// hands its outcome back.
//
//   ComparisonDriver compare(group, sibling, "entrar", deadline, now);
//   for (auto ask = compare.next(now, gate()); ask.kind != ComparisonAsk::Kind::Done; ask = compare.next(now, gate()))
//     … perform ask, then compare.own_set(…) / round_answer(…) / needs_looked_up(…) / batch_answer(…)
//   if (auto mark = compare.no_recon_mark()) host.mark_sibling_no_recon(sibling.peer, no_recon_text(…));
//
// The gate runs before the own set is loaded, before every round and before every batch, so a
// run that lost the group, a metered network or a sibling that left stops the comparison before
// the next exchange, never in the middle of one. A late answer is never used: it counts as none.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/history/comparison_failure.hpp"
#include "core/history/comparison_session.hpp"
#include "core/node/sibling_link_table.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// "relay", "directa", "lan".
std::string_view sibling_link_label(LinkKind link);

struct SiblingEntry {
  p2p::PeerId peer;
  LinkKind link = LinkKind::Relay;
};

struct ComparisonResult {
  ComparisonStats stats;
  bool stopped = false;
  ComparisonStop stop_reason = ComparisonStop::Failure;
  std::uint64_t sibling_total = 0;  // when not stopped: from the last round answer
  p2p::Duration elapsed{};
};

/// What the gate reads before an exchange.
struct ComparisonGateView {
  bool holds_token = true;
  bool foreground_says_stop = false;
  bool metered = false;
  bool sibling_connected = true;
};
/// In this order: the run lost the group (12), the foreground gate said stop (12), metered (3),
/// the sibling is no longer connected (2).
std::optional<ComparisonStop> comparison_gate(const ComparisonGateView& view);

/// This device's items for the group and the excess notes kept for the sibling, both ascending.
struct OwnItemSet {
  std::vector<ReconItem> own;
  std::vector<ReconItem> excess;
};

/// Of a need list: the ids known deleted here and the local times of the ids stored here.
struct NeedLookups {
  std::set<Bytes> tombstoned;
  std::map<Bytes, std::int64_t> local_times;
  std::int64_t oldest_local = 0;
};

struct ComparisonAsk {
  enum class Kind : std::uint8_t { LoadOwnSet, Round, LookUpNeeds, Fetch, Done };
  Kind kind = Kind::Done;
  ComparisonAction action;           // the round's message and key, the needs or the batch
  p2p::Instant deadline{};           // Round and Fetch
};

using RoundOutcome = std::variant<ReconRequestFailure, RoundAnswer>;
using BatchOutcome = std::variant<ReconRequestFailure, std::vector<BatchEntry>>;

class ComparisonDriver {
 public:
  ComparisonDriver(std::string group_id, SiblingEntry sibling, std::string_view reason, p2p::Duration deadline,
                   p2p::Instant now, ComparisonSettings settings = {});

  ComparisonAsk next(p2p::Instant now, const ComparisonGateView& gate);
  /// A failed read stops with 1. `key`: 16 fresh random bytes for this session.
  void own_set(Result<OwnItemSet> loaded, const ReconKey& key);
  void round_answer(RoundOutcome outcome, p2p::Instant now);
  /// A failed look-up stops with 1; otherwise the session's plan, for the bookkeeping.
  std::optional<FetchPlan> needs_looked_up(Result<NeedLookups> lookups);
  FetchPlan batch_answer(BatchOutcome outcome, p2p::Instant now);

  /// Once `next` said Done.
  ComparisonResult result(p2p::Instant now) const;
  /// The kind the sibling is marked with as no longer reconciling (codes 5, 6, 7, 11).
  std::optional<std::uint8_t> no_recon_mark() const;
  /// Shown with a broken answer: what was last broken.
  const std::string& failure_text() const { return failure_text_; }
  const ComparisonSession& session() const { return session_; }

 private:
  void log_round_report();
  std::optional<ComparisonStop> late_or_failed(const ReconRequestFailure* failure, p2p::Instant now) const;
  std::optional<ComparisonAction> finished_;
  std::size_t needs_ = 0;

  std::string group_id_;
  SiblingEntry sibling_;
  p2p::Duration deadline_;
  p2p::Instant started_;
  p2p::Instant asked_deadline_{};
  ComparisonSession session_;
  std::string failure_text_ = "una respuesta rota";
};

/// The siblings to try after `first`, in the order listed: not `first`, not `excluded`, and
/// only those that reconcile.
std::vector<SiblingEntry> remaining_recon_siblings(const std::vector<SiblingEntry>& siblings, const p2p::PeerId& first,
                                                   const std::optional<p2p::PeerId>& excluded,
                                                   const std::function<bool(const p2p::PeerId&)>& speaks_recon);

}  // namespace corvetail::core
