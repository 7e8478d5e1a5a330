#pragma once
// The signals that stop the program (Ctrl-C, a polite kill, and the program's own restart
// request). They are blocked in every thread from the start; the browser mode waits for them
// with sigwait (a window takes them through its own loop).
#include <signal.h>

namespace corvetail::app {

sigset_t stop_signal_set();

/// Blocks the calling thread until a stop signal arrives.
void wait_for_stop_signal();

}  // namespace corvetail::app
