#pragma once
// For tests only: a way to hang the network loop for real, so that a test sees the watchdog
// rescue a stuck program. With CORVETAIL_TEST_LOOP_HANG=1 in the program's environment, SIGUSR1
// orders the loop to block its thread for good at its next keepalive (within 5 s); the rest of
// the runtime goes on, as it would around a loop stuck in a call that never returns. No launch
// of the product sets the variable, and without it SIGUSR1 keeps its usual meaning.
//
//   arm_loop_hang_hook();                                // at network start
//   if (loop_hang_ordered()) hang_loop_thread();         // where the loop serves a keepalive
namespace corvetail::app {

inline constexpr const char* kLoopHangVariable = "CORVETAIL_TEST_LOOP_HANG";

/// Takes SIGUSR1 as the order when the variable is "1"; does nothing otherwise.
void arm_loop_hang_hook();

/// True once the order came; a plain atomic read.
bool loop_hang_ordered();

/// Logs that the loop hangs on purpose, then never returns.
[[noreturn]] void hang_loop_thread();

}  // namespace corvetail::app
