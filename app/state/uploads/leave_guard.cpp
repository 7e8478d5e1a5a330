/*
 * Decides whether a window may close, from the pending uploads, the storage nodes known and the
 * answers to the prompt. The prompt's state and the shell live under mutex_; the callbacks are
 * copied out there and run once it is released.
 */
#include "app/state/uploads/leave_guard.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

namespace corvetail::app {
namespace {

constexpr auto kUnansweredWarning = std::chrono::seconds(3);

}  // namespace

LeaveGuard::LeaveGuard(NetworkUploadsPtr uploads, std::shared_ptr<p2p::TimerSource> timers, StorageNodes storage_nodes,
                       LeaveGuardShell shell)
    : uploads_(std::move(uploads)),
      timers_(std::move(timers)),
      storage_nodes_(std::move(storage_nodes)),
      shell_(std::move(shell)) {}

void LeaveGuard::set_shell(LeaveGuardShell shell) {
  std::lock_guard lock(mutex_);
  shell_ = std::move(shell);
}

bool LeaveGuard::confirmation_possible() const {
  if (!uploads_->any_pending()) return false;
  if (!storage_nodes_().empty()) return true;
  spdlog::info("[SUBIDA] cierre sin esperar: ningún nodo de almacenamiento conocido puede confirmar lo pendiente, "
               "que sigue en la lista para el próximo arranque");
  return false;
}

bool LeaveGuard::guard_window_close() {
  // The table's and the registry's locks are released before the guard's own is taken.
  const bool pending = confirmation_possible();
  LeaveGuardShell shell;
  {
    std::lock_guard lock(mutex_);
    if (!pending || close_ok_) return false;
    const auto now = timers_->now();
    // Armed at 0 s and never shown, a close at 2 s is refused without moving the time, and one at
    // 3 s goes through. Once shown, a close starts the wait afresh and needs a new "shown".
    if (!warned_at_ || shown_) {
      warned_at_ = now;
      shown_ = false;
    } else if (now - *warned_at_ >= kUnansweredWarning) {
      return false;
    }
    shell = shell_;
  }
  spdlog::info("[SUBIDA] cierre parado: queda algo sin copia en un nodo; aviso en pantalla");
  shell.emit_leave_requested();
  shell.raise_window();
  return true;
}

void LeaveGuard::answer_leave_prompt(std::string_view step) {
  LeaveGuardShell shell;
  {
    std::lock_guard lock(mutex_);
    if (step == "stay") {
      warned_at_.reset();
      close_ok_ = false;
      shown_ = false;
      return;
    }
    if (step == "shown") {
      shown_ = true;
      return;
    }
    if (step != "close") return;
    // Set before the window is asked to close, because that request may come back through
    // guard_window_close, which must find it set. It stays set until "stay".
    close_ok_ = true;
    shell = shell_;
  }
  spdlog::info("[SUBIDA] cierre con la subida a medias, pedido desde el aviso");
  shell.close_main_window();
}

}  // namespace corvetail::app
