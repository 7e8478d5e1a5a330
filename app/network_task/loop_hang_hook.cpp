/*
 * Turns a signal into a hang in two steps: the handler only sets an atomic flag, and the loop's
 * thread later reads it and blocks itself.
 */
#include "app/network_task/loop_hang_hook.hpp"

#include <signal.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace corvetail::app {
namespace {

std::atomic<bool> ordered{false};
// A lock taken inside the handler could deadlock with the code it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void take_order(int) { ordered.store(true); }

}  // namespace

void arm_loop_hang_hook() {
  const char* value = std::getenv(kLoopHangVariable);
  // Any value but exactly "1", such as "true", leaves SIGUSR1 untouched.
  if (value == nullptr || std::string_view(value) != "1") return;
  struct sigaction action {};
  action.sa_handler = take_order;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGUSR1, &action, nullptr);
  spdlog::warn("[LOOP] {}=1: SIGUSR1 bloquea el loop de red (solo para pruebas)", kLoopHangVariable);
}

bool loop_hang_ordered() { return ordered.load(std::memory_order_relaxed); }

void hang_loop_thread() {
  spdlog::warn("[LOOP] el loop de red se bloquea a propósito (SIGUSR1 con {}=1)", kLoopHangVariable);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace corvetail::app
