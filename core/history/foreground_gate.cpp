/*
 * Holds all its state in `waiting_until_`: empty while the run may ask, set to the next look once
 * `check` finds the application in the background. Every later `check` before that instant answers
 * Wait.
 */
#include "core/history/foreground_gate.hpp"

#include <spdlog/spdlog.h>

#include "core/history/history_settings.hpp"

namespace corvetail::core {

ForegroundGate::ForegroundGate(std::string group_id, p2p::Duration recheck)
    : group_id_(std::move(group_id)), recheck_(recheck) {}

// Once waiting, the application is looked at again only every `recheck`.
ForegroundGate::Verdict ForegroundGate::check(p2p::Instant now, bool foreground, bool holds_token) {
  if (!waiting_until_) {
    if (foreground) return Verdict::Go;
    spdlog::info("[HIST] {}: app en segundo plano: el relleno espera a primer plano", group_short(group_id_));
    waiting_until_ = now + recheck_;
    return Verdict::Wait;
  }
  if (now < *waiting_until_) return Verdict::Wait;
  // The token is tested before the foreground, so a run that lost it stops even with the
  // application back.
  if (!holds_token) return Verdict::Stop;
  if (!foreground) {
    waiting_until_ = now + recheck_;
    return Verdict::Wait;
  }
  spdlog::info("[HIST] {}: app en primer plano: el relleno sigue", group_short(group_id_));
  waiting_until_.reset();
  return Verdict::Go;
}

std::optional<p2p::Instant> ForegroundGate::next_check() const { return waiting_until_; }

}  // namespace corvetail::core
