#pragma once
// The window's part in the close guard while it is open: a close the guard stops tells the page
// ("upload-leave-requested") and brings the window to the front; the prompt's "close" closes
// the window as the user would, which the guard then lets through. When the scope ends the
// guard gets its default services back (nothing to tell, raise or close).
//
//   WindowLeaveGuard leave_guard(*window, state.leave_guard, events);
//   window->run();
#include <memory>

#include "app/records/interface_events.hpp"
#include "app/shell/window/webkit_window.hpp"
#include "app/state/uploads/leave_guard.hpp"

namespace corvetail::app {

class WindowLeaveGuard {
 public:
  /// `window` outlives the scope.
  WindowLeaveGuard(WebkitWindow& window, std::shared_ptr<LeaveGuard> guard, std::shared_ptr<InterfaceEvents> events);
  ~WindowLeaveGuard();
  WindowLeaveGuard(const WindowLeaveGuard&) = delete;
  WindowLeaveGuard& operator=(const WindowLeaveGuard&) = delete;

 private:
  std::shared_ptr<LeaveGuard> guard_;
};

}  // namespace corvetail::app
