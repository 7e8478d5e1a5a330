#include "p2p/core/elastic_pool.hpp"

#include <pthread.h>
#include <unistd.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "p2p/util/openssl_config.hpp"

namespace corvetail::p2p {

// Everything the threads share, kept alive by each of them: a thread that ends on its own
// still touches it after the pool may have begun to go.
struct ElasticPool::State {
  State(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive)
      : name(std::move(name)), max_threads(std::max<std::size_t>(max_threads, 1)), keep_alive(keep_alive) {}

  const std::string name;
  const std::size_t max_threads;
  const std::chrono::milliseconds keep_alive;

  mutable std::mutex mutex;
  std::condition_variable work;
  std::deque<Job> queue;
  std::size_t idle = 0;  // threads waiting for a job
  bool stopping = false;
  // Every thread alive, by id; one that ended on its own moves to `finished` to be joined by
  // the next caller (it cannot join itself).
  std::unordered_map<std::thread::id, std::thread> running;
  std::vector<std::thread> finished;

  /// Under the mutex. False when the system refused a thread.
  bool start_thread(const std::shared_ptr<State>& self) {
    try {
      std::thread thread([self] { self->serve(); });
      running.emplace(thread.get_id(), std::move(thread));
      return true;
    } catch (const std::system_error& error) {
      spdlog::warn("[libp2p_core] {}: no further thread could start: {}", name, error.what());
      return false;
    }
  }

  void serve() {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock lock(mutex);
    for (;;) {
      if (queue.empty() && !stopping) {
        ++idle;
        const bool woken = work.wait_for(lock, keep_alive, [&] { return !queue.empty() || stopping; });
        --idle;
        if (!woken) break;
      }
      if (stopping) break;
      Job job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      run(job);
      job = nullptr;  // what the job holds goes before the pool's lock is taken again
      lock.lock();
    }
    auto self = running.find(std::this_thread::get_id());
    if (self != running.end() && !stopping) {
      finished.push_back(std::move(self->second));
      running.erase(self);
    }
  }

  void run(Job& job) const {
    try {
      job();
    } catch (const std::exception& error) {
      spdlog::error("[libp2p_core] {}: a job failed: {}", name, error.what());
    } catch (...) {
      spdlog::error("[libp2p_core] {}: a job failed", name);
    }
  }
};

ElasticPool::ElasticPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : name_(std::move(name)),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      keep_alive_(keep_alive),
      process_(::getpid()),
      state_(std::make_shared<State>(name_, max_threads_, keep_alive_)) {
  // A thread's OpenSSL state is freed as it ends only if OpenSSL started before it.
  load_openssl_config();
}

// In a forked child the parent's state names threads that do not run here, and its lock may
// have been held at the fork: it is left untouched, for ever, and the child starts afresh.
const std::shared_ptr<ElasticPool::State>& ElasticPool::state() {
  if (process_.load(std::memory_order_relaxed) == ::getpid()) return state_;
  std::lock_guard lock(remake_);
  if (process_.load() != ::getpid()) {
    (void)new std::shared_ptr<State>(std::move(state_));
    state_ = std::make_shared<State>(name_, max_threads_, keep_alive_);
    process_.store(::getpid());
  }
  return state_;
}

ElasticPool::~ElasticPool() {
  if (process_.load() != ::getpid()) return;  // the parent's threads are not ours to join
  std::unordered_map<std::thread::id, std::thread> running;
  std::vector<std::thread> finished;
  std::deque<Job> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    running.swap(state_->running);
    finished.swap(state_->finished);
    dropped.swap(state_->queue);
  }
  state_->work.notify_all();
  dropped.clear();
  for (auto& [id, thread] : running) thread.join();
  for (auto& thread : finished) thread.join();
}

bool ElasticPool::submit(Job&& job) {
  const auto& shared = state();
  std::vector<std::thread> finished;
  bool taken = true;
  {
    std::lock_guard lock(shared->mutex);
    finished.swap(shared->finished);
    if (shared->stopping) return false;
    shared->queue.push_back(std::move(job));
    // Every job in line beyond the idle threads is one no thread will take soon.
    if (shared->queue.size() > shared->idle && shared->running.size() < shared->max_threads &&
        !shared->start_thread(shared) && shared->running.empty()) {
      job = std::move(shared->queue.back());
      shared->queue.pop_back();
      taken = false;
    }
  }
  shared->work.notify_one();
  for (auto& thread : finished) thread.join();
  return taken;
}

void ElasticPool::submit_or_run(Job&& job) {
  if (!submit(std::move(job))) job();
}

std::size_t ElasticPool::threads() {
  const auto& shared = state();
  std::lock_guard lock(shared->mutex);
  return shared->running.size();
}

std::size_t ElasticPool::idle_threads() {
  const auto& shared = state();
  std::lock_guard lock(shared->mutex);
  return shared->idle;
}

std::size_t ElasticPool::max_threads() const { return max_threads_; }

}  // namespace corvetail::p2p
