#pragma once
// LeaveGuard: while an own file has no copy on a storage node yet and a storage node known now
// could still confirm one, the window does not close until the user says so. With no storage
// node known nothing can confirm a copy and the window closes at once: the pending list is kept
// for the next launch. Otherwise the first close request arms a warning and is refused; the
// interface shows its prompt and answers "shown"; while the prompt is up every close is refused
// (and re-arms). "stay" disarms everything; "close" lets the next close through and asks the
// window to close. An interface that never answers "shown" cannot keep the window open: a close
// 3 s or more after the warning was armed goes through.
//
// The guard's lock is never held with the table's or the registry's, nor while it calls the shell.
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/state/uploads/network_uploads.hpp"
#include "app/state/uploads/storage_nodes.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// What the guard asks of the shell and the interface.
struct LeaveGuardShell {
  /// "upload-leave-requested" with a null payload.
  std::function<void()> emit_leave_requested = [] {};
  /// Un-minimises the window that asked to close and gives it the focus; failures ignored.
  std::function<void()> raise_window = [] {};
  /// Asks the window labelled "main" to close; nothing when there is none.
  std::function<void()> close_main_window = [] {};
};

class LeaveGuard {
 public:
  LeaveGuard(NetworkUploadsPtr uploads, std::shared_ptr<p2p::TimerSource> timers, StorageNodes storage_nodes,
             LeaveGuardShell shell = {});

  /// The window plugs its own services in while it is open (and the defaults back after).
  void set_shell(LeaveGuardShell shell);

  /// Called when a window asks to close; true when the close must be prevented.
  bool guard_window_close();
  /// The user's answer to the prompt: "stay", "shown" or "close"; any other text (letter case
  /// included) changes nothing.
  void answer_leave_prompt(std::string_view step);

 private:
  /// Whether a pending file could still be confirmed by a storage node known now.
  bool confirmation_possible() const;

  NetworkUploadsPtr uploads_;
  std::shared_ptr<p2p::TimerSource> timers_;
  StorageNodes storage_nodes_;
  std::mutex mutex_;
  LeaveGuardShell shell_;
  std::optional<p2p::Instant> warned_at_;
  bool close_ok_ = false;
  bool shown_ = false;
};

}  // namespace corvetail::app
