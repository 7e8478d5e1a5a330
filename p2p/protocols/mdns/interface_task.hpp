#pragma once
// InterfaceTask: the handle the behaviour keeps of a running interface task. It can abort the
// task and learns when the task ended on its own.
#include <atomic>
#include <memory>
#include <mutex>

#include "p2p/core/waker.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

class InterfaceState;

class InterfaceTask {
 public:
  /// Stops the task at its next poll (it is woken for it).
  void abort();
  bool finished() const { return finished_.load(); }
  /// Wakes `cx`'s task once this one has finished.
  void register_finish_waker(const Context& cx);

  /// Called by the task's side.
  void mark_finished();
  bool aborted() const { return aborted_.load(); }
  void set_task_waker(const Waker& waker);

 private:
  std::atomic<bool> aborted_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  WakerSlot finish_waiter_;
  Waker task_waker_;
};

/// Runs the state on `io` until it ends or is aborted.
std::shared_ptr<InterfaceTask> spawn_interface_task(asio::io_context& io, std::unique_ptr<InterfaceState> state);

}  // namespace corvetail::p2p
