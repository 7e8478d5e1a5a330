/*
 * Turns the return of another of the account's devices into at most one backfill action per
 * opening of a group. The watcher waits, sleeps and calls the decision function, which questions
 * the host first, then judges the answers under the state's mutex, and acts on the host after
 * releasing it. The shared `resumed` flag is set in that locked step, before any backfill is
 * touched, so overlapping calls cannot both act.
 */
#include "app/downloads/sibling/sibling_resume.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {

std::string_view sibling_skip_text(SiblingSkip reason) {
  switch (reason) {
    case SiblingSkip::NotOpenGroup: return "no es el grupo abierto";
    case SiblingSkip::AlreadyThere: return "ya estaba al abrir el grupo";
    case SiblingSkip::AlreadyResumed: return "esta apertura ya se retomó";
    case SiblingSkip::Unavailable: return "ya no está o la red es medida";
    // Leaves the switch for the shared return below, which also gives a text to a value outside
    // the enum.
    case SiblingSkip::AsksSibling: break;
  }
  return "el relleno ya se lo pide a un hermano";
}

SiblingResumeDecision resume_backfill_for_sibling(SiblingResumeHost& host, SiblingResumeState& state) {
  // The host takes locks of its own, so it is asked before the state's mutex is taken. The group
  // may change in between, hence the comparison with `open_group` under the lock.
  const auto group = host.open_group();
  const bool running = group && host.backfill_running(*group);
  const bool asks = group && host.backfill_asks_sibling(*group);
  const auto mark = host.sibling_mark();
  const bool eligible = host.can_resume();

  SiblingResumeDecision decision = sibling_decision::Skip{SiblingSkip::NotOpenGroup};
  {
    std::lock_guard lock(state.mutex);
    if (!group || !state.open_group || *state.open_group != *group) {
      decision = sibling_decision::Skip{SiblingSkip::NotOpenGroup};
    } else if (state.resumed) {
      decision = sibling_decision::Skip{SiblingSkip::AlreadyResumed};
    } else if (mark <= state.mark_at_open) {
      // With a mark of 5 at opening, a mark still at 5 means no return since then; 6 lets the
      // decision go on.
      decision = sibling_decision::Skip{SiblingSkip::AlreadyThere};
    } else if (!eligible) {
      decision = sibling_decision::Skip{SiblingSkip::Unavailable};
    } else if (running && asks) {
      decision = sibling_decision::Skip{SiblingSkip::AsksSibling};
    } else {
      // A backfill running here is one that does not ask the sibling, as the branch above took the
      // others.
      if (running) {
        decision = sibling_decision::Restart{*state.open_group};
      } else {
        decision = sibling_decision::Start{*state.open_group};
      }
      state.resumed = true;
    }
  }

  // The decision carries its own copy of the group id, so it stays valid if another group is
  // opened now that the lock is released.
  if (auto* start = std::get_if<sibling_decision::Start>(&decision)) {
    const auto plan = host.start_backfill(start->group);
    spdlog::info("[HIST] {}: vuelve otro dispositivo de la cuenta con el grupo abierto: se retoma solo ({})",
                 swarm_task::truncate_utf8(start->group, 8), plan);
  } else if (auto* restart = std::get_if<sibling_decision::Restart>(&decision)) {
    host.stop_backfill(restart->group);
    const auto plan = host.start_backfill(restart->group);
    spdlog::info(
        "[HIST] {}: vuelve otro dispositivo de la cuenta con el grupo abierto y su relleno seguía sin él: se para y "
        "se retoma ({})",
        swarm_task::truncate_utf8(restart->group, 8), plan);
  } else {
    spdlog::debug("[HIST] vuelve otro dispositivo de la cuenta: no se retoma nada ({})",
                  sibling_skip_text(std::get<sibling_decision::Skip>(decision).reason));
  }
  return decision;
}

p2p::Task<void> sibling_return_watcher(std::shared_ptr<SiblingResumeHost> host,
                                       std::shared_ptr<SiblingResumeState> state,
                                       std::shared_ptr<p2p::TimerSource> timers) {
  for (;;) {
    auto returned = host->wait_for_sibling_return();
    // The mark is read after the sleep, so the decision works on the state at that moment, not at
    // the return.
    co_await std::move(returned);
    auto delay = timers->sleep(kSiblingResumeDelay);
    co_await std::move(delay);
    (void)resume_backfill_for_sibling(*host, *state);
  }
}

}  // namespace corvetail::app::downloads
