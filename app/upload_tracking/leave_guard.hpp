#pragma once
// LeaveGuard: the window does not close while an own file has no copy on a storage node, until
// the user says so. The first close request arms a warning and is refused; the interface shows
// its notice and answers "shown"; while the notice is up every close is refused (and re-arms).
// "stay" disarms everything; "close" lets the next close through and asks the window to close.
// An interface that never answers "shown" cannot keep the window open: a close 3 s or more
// after the warning was armed goes through.
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/upload_tracking/network_uploads.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// What the guard asks of the shell and the interface.
struct LeaveGuardShell {
  /// "upload-leave-requested" with a null payload.
  std::function<void()> emit_leave_requested = [] {};
  /// Un-minimises the window that asked to close and gives it the focus; failures ignored.
  std::function<void()> raise_window = [] {};
  /// Asks the window labelled "main" to close.
  std::function<void()> close_main_window = [] {};
};

class LeaveGuard {
 public:
  LeaveGuard(NetworkUploadsPtr uploads, std::shared_ptr<p2p::TimerSource> timers, LeaveGuardShell shell = {});

  /// The window plugs its own services in while it is open (and the defaults back after).
  void set_shell(LeaveGuardShell shell);

  /// Called when a window asks to close; true when the close must be prevented.
  bool guard_window_close();
  /// The interface's answer: "stay", "shown" or "close"; any other text is ignored.
  void upload_leave_step(std::string_view step);

 private:
  NetworkUploadsPtr uploads_;
  std::shared_ptr<p2p::TimerSource> timers_;
  std::mutex mutex_;
  LeaveGuardShell shell_;
  std::optional<p2p::Instant> warned_at_;
  bool close_ok_ = false;
  bool shown_ = false;
};

}  // namespace corvetail::app
