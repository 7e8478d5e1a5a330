#include "app/shell/window/window_leave_guard.hpp"

namespace corvetail::app {

WindowLeaveGuard::WindowLeaveGuard(WebkitWindow& window, std::shared_ptr<LeaveGuard> guard,
                                   std::shared_ptr<InterfaceEvents> events)
    : guard_(std::move(guard)) {
  guard_->set_shell({[events = std::move(events)] { events->emit("upload-leave-requested", "null"); },
                     [open = &window] { open->raise(); }, [open = &window] { open->request_close(); }});
  window.set_close_guard([guard = guard_] { return guard->guard_window_close(); });
}

WindowLeaveGuard::~WindowLeaveGuard() { guard_->set_shell({}); }

}  // namespace corvetail::app
