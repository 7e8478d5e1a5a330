#pragma once
// Whether the application is in front and on an unmetered network, as a phone's host says, and
// the waits of background work that must not run otherwise. A desktop host says nothing, which
// counts as both: every wait returns at once. A host that does report replaces the state, and
// each change wakes every waiter, who looks again. Process-wide; any thread.
//
//   auto waiting = wait_until_foreground(mobile_profile());
//   const bool waited = co_await std::move(waiting);
#include <mutex>
#include <optional>

#include "app/runtime/wake_all.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

struct HostAppState {
  bool foreground = true;
  bool unmetered = false;
  bool operator==(const HostAppState&) const = default;
};

class MobileProfile {
 public:
  /// The host's last report; none while it gave none.
  std::optional<HostAppState> host_state() const;
  /// The state the waits and `get_mobile_app_state` go by: the host's, else in front and
  /// unmetered.
  HostAppState effective_state() const;
  /// The host's report; wakes every waiter.
  void set_host_state(std::optional<HostAppState> state);

  WakeAll& changes() { return changes_; }

 private:
  mutable std::mutex mutex_;
  std::optional<HostAppState> host_;  // guarded by `mutex_`
  WakeAll changes_;
};

/// The process's profile, made on first use.
MobileProfile& mobile_profile();

/// Ends once the application is in front: true when it had to wait for that, false when it
/// already was.
p2p::Task<bool> wait_until_foreground(MobileProfile& profile);
/// Ends once the application is in front on an unmetered network.
p2p::Task<void> wait_until_foreground_unmetered(MobileProfile& profile);

}  // namespace corvetail::app
