#pragma once
// The io_context a thread of its own waits on, for what that thread polls.
//
//   auto reactor = std::make_shared<asio::io_context>(1);
//   ThreadReactorScope scope(reactor);        // on the thread, for as long as it polls
//   ... poll streams; wait with reactor->run_one() ...
// A descriptor first polled on such a thread moves its readiness waits to that thread's
// io_context (see FdReadiness), so the thread sees its socket become ready itself instead of
// being woken by the loop that owned the socket before.
#include <memory>

namespace asio {
class io_context;
}

namespace corvetail::p2p {

/// The calling thread's own io_context, or null on a thread that has none (the loop's).
const std::shared_ptr<asio::io_context>* this_thread_reactor();

class ThreadReactorScope {
 public:
  explicit ThreadReactorScope(const std::shared_ptr<asio::io_context>& reactor);
  ~ThreadReactorScope();
  ThreadReactorScope(const ThreadReactorScope&) = delete;
  ThreadReactorScope& operator=(const ThreadReactorScope&) = delete;

 private:
  const std::shared_ptr<asio::io_context>* previous_;
};

}  // namespace corvetail::p2p
