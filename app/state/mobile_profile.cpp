#include "app/state/mobile_profile.hpp"

namespace corvetail::app {
namespace {

// Subscribes before it looks, so that a change between the look and the wait is not missed.
p2p::Task<bool> wait_for_state(MobileProfile& profile, bool needs_unmetered) {
  bool waited = false;
  for (;;) {
    const auto seen = profile.changes().subscribe();
    const auto state = profile.effective_state();
    if (state.foreground && (!needs_unmetered || state.unmetered)) co_return waited;
    waited = true;
    auto changed = profile.changes().woken(seen);
    co_await std::move(changed);
  }
}

}  // namespace

std::optional<HostAppState> MobileProfile::host_state() const {
  std::lock_guard lock(mutex_);
  return host_;
}

HostAppState MobileProfile::effective_state() const {
  return host_state().value_or(HostAppState{.foreground = true, .unmetered = true});
}

void MobileProfile::set_host_state(std::optional<HostAppState> state) {
  {
    std::lock_guard lock(mutex_);
    host_ = state;
  }
  changes_.wake_all();
}

MobileProfile& mobile_profile() {
  static MobileProfile profile;
  return profile;
}

p2p::Task<bool> wait_until_foreground(MobileProfile& profile) { return wait_for_state(profile, false); }

p2p::Task<void> wait_until_foreground_unmetered(MobileProfile& profile) {
  auto waiting = wait_for_state(profile, true);
  (void)co_await std::move(waiting);
}

}  // namespace corvetail::app
