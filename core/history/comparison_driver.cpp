/*
 * Steps one comparison with a sibling by turning the session's actions into asks for the caller
 * and feeding the outcomes back. Each call for the next ask passes through the gate if it would
 * start an exchange, and a round or a batch also gets a deadline. There is one deadline field,
 * overwritten by each such ask, so an answer has to be handed in before the next ask is requested.
 * The last action is kept, and the result and the sibling's mark are read from it.
 */
#include "core/history/comparison_driver.hpp"

#include <spdlog/spdlog.h>

#include "core/history/history_settings.hpp"

namespace corvetail::core {

std::string_view sibling_link_label(LinkKind link) {
  switch (link) {
    case LinkKind::Relay: return "relay";
    case LinkKind::Direct: return "directa";
    case LinkKind::Lan: return "lan";
    // A sibling without a link is labelled like a relayed one, as is any value outside the enum.
    case LinkKind::None: break;
  }
  return "relay";
}

// The order decides the code when several conditions hold: with a metered network and a
// disconnected sibling the answer is Metered, not Disconnected.
std::optional<ComparisonStop> comparison_gate(const ComparisonGateView& view) {
  if (!view.holds_token || view.foreground_says_stop) return ComparisonStop::LeftGroup;
  if (view.metered) return ComparisonStop::Metered;
  if (!view.sibling_connected) return ComparisonStop::Disconnected;
  return std::nullopt;
}

ComparisonDriver::ComparisonDriver(std::string group_id, SiblingEntry sibling, std::string_view reason,
                                   p2p::Duration deadline, p2p::Instant now, ComparisonSettings settings)
    : group_id_(std::move(group_id)),
      sibling_(std::move(sibling)),
      deadline_(deadline),
      started_(now),
      session_(settings) {
  spdlog::info("[HIST] {} comprobación exacta con hermano:{}({}) motivo={}", group_short(group_id_),
               peer_short(sibling_.peer), sibling_link_label(sibling_.link), reason);
}

ComparisonAsk ComparisonDriver::next(p2p::Instant now, const ComparisonGateView& gate) {
  using Kind = ComparisonAction::Kind;
  for (;;) {
    auto action = session_.next_action();
    // Planning the needs and finishing send nothing, so they pass without the gate, even when the
    // run has already lost the group.
    const bool exchange = action.kind == Kind::StartSession || action.kind == Kind::SendRound ||
                          action.kind == Kind::FetchBatch;
    if (exchange) {
      if (auto code = comparison_gate(gate)) {
        // The refused action is dropped and the session is asked again, so the caller sees what
        // follows from the stop and never the exchange itself.
        session_.stop_session(*code);
        continue;
      }
    }
    switch (action.kind) {
      case Kind::StartSession: return {ComparisonAsk::Kind::LoadOwnSet, std::move(action), {}};
      case Kind::SendRound:
        asked_deadline_ = now + deadline_;
        return {ComparisonAsk::Kind::Round, std::move(action), asked_deadline_};
      case Kind::PlanNeeds:
        // Kept because the items are moved into the ask on the next line; it later decides whether
        // the plan is worth a log line.
        needs_ = action.items.size();
        return {ComparisonAsk::Kind::LookUpNeeds, std::move(action), {}};
      case Kind::FetchBatch:
        asked_deadline_ = now + deadline_;
        return {ComparisonAsk::Kind::Fetch, std::move(action), asked_deadline_};
      case Kind::Finished:
        // Copied before the move below, since the result and the mark still need its code and
        // total.
        finished_ = action;
        return {ComparisonAsk::Kind::Done, std::move(action), {}};
    }
  }
}

void ComparisonDriver::own_set(Result<OwnItemSet> loaded, const ReconKey& key) {
  if (!loaded) {
    spdlog::warn("[HIST] {}: no se pudo leer el conjunto propio de la comparación: {}", group_short(group_id_),
                 loaded.error().message);
    return session_.stop_session(ComparisonStop::Failure);
  }
  session_.begin_session(std::move(loaded->own), std::move(loaded->excess), key);
}

// An answer past the deadline counts as none; a failure maps to its stop reason.
std::optional<ComparisonStop> ComparisonDriver::late_or_failed(const ReconRequestFailure* failure,
                                                               p2p::Instant now) const {
  // Lateness is tested first, so it also hides a failure that came late. The limit itself is still
  // in time: asked at 100 s with 30 s allowed, an answer at 130 s is used and one at 131 s is not.
  if (now > asked_deadline_) return ComparisonStop::NoAnswer;
  if (failure) return comparison_stop_for(*failure);
  return std::nullopt;
}

void ComparisonDriver::round_answer(RoundOutcome outcome, p2p::Instant now) {
  if (auto code = late_or_failed(std::get_if<ReconRequestFailure>(&outcome), now)) {
    session_.take_round_answer(*code);
  } else {
    // Set before the session judges the answer, and left in place when it accepts it; the text has
    // meaning only if the comparison ends as a broken answer.
    failure_text_ = "una ronda que el motor no acepta";
    session_.take_round_answer(std::move(std::get<RoundAnswer>(outcome)));
  }
  log_round_report();
}

// An empty return means the session has been stopped and there is nothing to record; the next ask
// then reports the end.
std::optional<FetchPlan> ComparisonDriver::needs_looked_up(Result<NeedLookups> lookups) {
  if (!lookups) {
    spdlog::warn("[HIST] {}: no se pudieron mirar las lápidas y las marcas de lo que falta: {}",
                 group_short(group_id_), lookups.error().message);
    session_.stop_session(ComparisonStop::Failure);
    return std::nullopt;
  }
  auto plan = session_.plan_fetch(lookups->tombstoned, lookups->local_times);
  if (needs_ > 0) spdlog::info("{}", comparison_plan_line(group_short(group_id_), plan));
  return plan;
}

FetchPlan ComparisonDriver::batch_answer(BatchOutcome outcome, p2p::Instant now) {
  const auto* failure = std::get_if<ReconRequestFailure>(&outcome);
  if (auto code = late_or_failed(failure, now)) {
    // The text is taken only from a broken answer that came in time, because a late one is
    // reported as no answer.
    if (failure && failure->kind == ReconRequestFailure::Kind::Broken && now <= asked_deadline_) {
      failure_text_ = failure->text;
    }
    return session_.take_batch_reply(*code);
  }
  failure_text_ = "un lote sin nada de lo pedido";
  return session_.take_batch_reply(std::move(std::get<std::vector<BatchEntry>>(outcome)));
}

void ComparisonDriver::log_round_report() {
  if (auto report = session_.take_round_report()) {
    spdlog::info("{}", comparison_round_line(group_short(group_id_), *report));
  }
}

// Asked before the end, it reports a stopped comparison with code Failure and a sibling total of
// 0.
ComparisonResult ComparisonDriver::result(p2p::Instant now) const {
  ComparisonResult result;
  result.stats = session_.stats();
  result.stopped = !finished_ || finished_->stopped;
  result.stop_reason = finished_ ? finished_->code : ComparisonStop::Failure;
  result.sibling_total = finished_ ? finished_->sibling_total : 0;
  result.elapsed = now - started_;
  return result;
}

std::optional<std::uint8_t> ComparisonDriver::no_recon_mark() const {
  if (!finished_ || !finished_->stopped) return std::nullopt;
  return no_recon_kind(finished_->code);
}

std::vector<SiblingEntry> remaining_recon_siblings(const std::vector<SiblingEntry>& siblings, const p2p::PeerId& first,
                                                   const std::optional<p2p::PeerId>& excluded,
                                                   const std::function<bool(const p2p::PeerId&)>& speaks_recon) {
  std::vector<SiblingEntry> out;
  for (const auto& entry : siblings) {
    // An empty `excluded` equals no peer, so it drops nobody. The callback runs last, only for
    // peers that passed the other two tests.
    if (entry.peer == first || entry.peer == excluded || !speaks_recon(entry.peer)) continue;
    out.push_back(entry);
  }
  return out;
}

}  // namespace corvetail::core
