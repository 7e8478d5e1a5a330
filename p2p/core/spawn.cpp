#include "p2p/core/spawn.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_set>

#include "p2p/core/program_fault.hpp"

namespace corvetail::p2p {

namespace {

class Task;

// Keeps the pending tasks of one io_context alive and drops them when it shuts down, which
// also breaks the cycles between a task and the wakers its own resources hold.
class TaskRegistry final : public asio::execution_context::service {
 public:
  using key_type = TaskRegistry;
  static inline asio::execution_context::id id;

  explicit TaskRegistry(asio::execution_context& owner) : service(owner) {}

  void add(std::shared_ptr<Task> task) {
    std::lock_guard lock(mutex_);
    if (!shut_down_) tasks_.insert(std::move(task));
  }
  void remove(const std::shared_ptr<Task>& task) {
    std::lock_guard lock(mutex_);
    tasks_.erase(task);
  }
  std::map<std::uint64_t, std::uint64_t> polls();

 private:
  void shutdown() override {
    std::unordered_set<std::shared_ptr<Task>> dropped;
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    dropped.swap(tasks_);
  }

  std::mutex mutex_;
  bool shut_down_ = false;
  std::unordered_set<std::shared_ptr<Task>> tasks_;
};

class Task final : public std::enable_shared_from_this<Task> {
 public:
  Task(asio::io_context& io, BoxFuture<void> future) : io_(io), future_(std::move(future)) {}

  std::uint64_t number() const { return number_; }
  std::uint64_t polls() const { return polls_.load(std::memory_order_relaxed); }

  void start(std::shared_ptr<WakeTarget> waker_target) {
    waker_ = Waker(std::move(waker_target));
    asio::use_service<TaskRegistry>(io_).add(shared_from_this());
    schedule();
  }

  void schedule() {
    int state = state_.load();
    for (;;) {
      if (state == kIdle) {
        if (state_.compare_exchange_weak(state, kScheduled)) return post();
      } else if (state == kRunning) {
        if (state_.compare_exchange_weak(state, kNotified)) return;
      } else {
        return;  // already scheduled, notified or done
      }
    }
  }

 private:
  static constexpr int kIdle = 0, kScheduled = 1, kRunning = 2, kNotified = 3, kDone = 4;

  void post() {
    asio::post(io_, [self = shared_from_this()] { self->run(); });
  }

  void run() {
    state_.store(kRunning);
    polls_.fetch_add(1, std::memory_order_relaxed);
    Context cx(waker_);
    if (poll_guarded(cx)) {
      state_.store(kDone);
      future_.reset();
      asio::use_service<TaskRegistry>(io_).remove(shared_from_this());
      return;
    }
    int expected = kRunning;
    if (!state_.compare_exchange_strong(expected, kIdle)) {
      state_.store(kScheduled);
      post();
    }
  }

  /// A failure nothing below guarded against is a bug of the program: it stops here, saying what.
  bool poll_guarded(Context& cx) {
    try {
      return future_->poll(cx).is_ready();
    } catch (const std::exception& failure) {
      program_fault(std::string("a task failed: ") + failure.what());
    } catch (...) {
      program_fault("a task failed");
    }
  }

  asio::io_context& io_;
  BoxFuture<void> future_;
  Waker waker_;
  std::atomic<int> state_{kIdle};
  std::atomic<std::uint64_t> polls_{0};
  const std::uint64_t number_ = next_number_.fetch_add(1);
  static inline std::atomic<std::uint64_t> next_number_{1};
};

std::map<std::uint64_t, std::uint64_t> TaskRegistry::polls() {
  std::lock_guard lock(mutex_);
  std::map<std::uint64_t, std::uint64_t> counts;
  for (const auto& task : tasks_) counts.emplace(task->number(), task->polls());
  return counts;
}

class TaskWaker final : public WakeTarget {
 public:
  explicit TaskWaker(std::weak_ptr<Task> task) : task_(std::move(task)) {}
  void wake() override {
    if (auto task = task_.lock()) task->schedule();
  }

 private:
  std::weak_ptr<Task> task_;
};

}  // namespace

std::map<std::uint64_t, std::uint64_t> task_polls(asio::io_context& io) {
  return asio::use_service<TaskRegistry>(io).polls();
}

void spawn(asio::io_context& io, BoxFuture<void> future) {
  auto task = std::make_shared<Task>(io, std::move(future));
  task->start(std::make_shared<TaskWaker>(task));
}

}  // namespace corvetail::p2p
