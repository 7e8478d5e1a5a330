#pragma once
// The signals that stop the program (Ctrl-C, a polite kill, and the program's own restart
// request). main.cpp blocks them in every thread before any thread starts, so no thread takes
// them by a handler: they stay pending until the interface's run loop takes one, the browser
// mode by waiting for it (sigwait), the window by reading it from a descriptor its main loop
// watches. A handler (GLib's own, say) would never run.
#include <signal.h>

namespace corvetail::app {

sigset_t stop_signal_set();

/// Blocks the calling thread until a stop signal arrives.
void wait_for_stop_signal();

/// A descriptor (a signalfd) that is readable while a stop signal is pending; closed with the
/// object. Needs the signals blocked in every thread, as main.cpp does.
class StopSignalDescriptor {
 public:
  StopSignalDescriptor();
  ~StopSignalDescriptor();
  StopSignalDescriptor(const StopSignalDescriptor&) = delete;
  StopSignalDescriptor& operator=(const StopSignalDescriptor&) = delete;

  /// -1 when the descriptor could not be made (the reason is logged).
  int fd() const { return fd_; }
  /// Takes the pending stop signals; true when there was one. Never waits.
  bool take();

 private:
  int fd_ = -1;
};

}  // namespace corvetail::app
