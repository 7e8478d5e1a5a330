/*
 * Runs an InterfaceState as a spawned task and shares a handle with its owner; each side sets its
 * flag before waking the other, so the woken side can see it.
 */
#include "p2p/protocols/mdns/interface_task.hpp"

#include "p2p/core/spawn.hpp"
#include "p2p/protocols/mdns/interface_state.hpp"

namespace corvetail::p2p {

void InterfaceTask::abort() {
  aborted_.store(true);
  Waker waker;
  {
    std::lock_guard lock(mutex_);
    waker = task_waker_;
  }
  waker.wake();
}

// Register first and read finished() afterwards: a registration made after the task has ended gets
// no wake.
void InterfaceTask::register_finish_waker(const Context& cx) {
  std::lock_guard lock(mutex_);
  finish_waiter_.register_waker(cx);
}

void InterfaceTask::mark_finished() {
  finished_.store(true);
  std::lock_guard lock(mutex_);
  finish_waiter_.wake();
}

void InterfaceTask::set_task_waker(const Waker& waker) {
  std::lock_guard lock(mutex_);
  task_waker_ = waker;
}

std::shared_ptr<InterfaceTask> spawn_interface_task(asio::io_context& io, std::unique_ptr<InterfaceState> state) {
  auto handle = std::make_shared<InterfaceTask>();
  spawn_fn(io, [handle, state = std::move(state)](Context& cx) mutable -> Poll<void> {
    // An aborted task ends without mark_finished, so finished() stays false.
    if (handle->aborted()) return ready;
    handle->set_task_waker(cx.waker());
    if (state->poll(cx).is_pending()) return pending;
    handle->mark_finished();
    return ready;
  });
  return handle;
}

}  // namespace corvetail::p2p
