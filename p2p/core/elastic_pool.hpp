#pragma once
// ElasticPool: threads that run jobs, started as jobs arrive and let go once idle, so that a
// pool costs no thread while nothing needs it and never more than its cap.
//
//   ElasticPool pool("corvetail-io", 8);
//   pool.submit([state] { state->run(); });
// A job that finds no idle thread starts one, until `max_threads` run; past that it waits in
// line (first in, first out). A thread idle for `keep_alive` ends. Jobs must not block on one
// another: a job waiting for a later job of the same pool can wait for ever at the cap.
// Destroying the pool drops the jobs still waiting, lets the running ones finish and joins
// every thread. A child process made by fork starts with a pool of its own: its first job
// there starts a thread of the child's, instead of waiting for the parent's, which the child
// does not have.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvetail::p2p {

class ElasticPool {
 public:
  using Job = std::function<void()>;
  static constexpr std::chrono::seconds kDefaultKeepAlive{10};

  /// `name` is given to every thread (the system keeps 15 bytes of it); `max_threads` is at
  /// least 1.
  ElasticPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive = kDefaultKeepAlive);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  /// Queues `job`. False only when the pool has no thread and none can start; `job` is then
  /// left with the caller, to run elsewhere.
  bool submit(Job&& job);
  /// Queues `job`, or runs it on the calling thread when the pool has no thread and none can
  /// start: late rather than never.
  void submit_or_run(Job&& job);

  /// Threads alive now (idle ones included).
  std::size_t threads();
  /// Threads waiting for a job now.
  std::size_t idle_threads();
  std::size_t max_threads() const;

  struct State;

 private:
  /// The state of this process's threads.
  const std::shared_ptr<State>& state();

  std::string name_;
  std::size_t max_threads_;
  std::chrono::milliseconds keep_alive_;
  std::atomic<pid_t> process_;
  std::mutex remake_;  // taken only by a forked child's first call
  std::shared_ptr<State> state_;
};

}  // namespace corvetail::p2p
