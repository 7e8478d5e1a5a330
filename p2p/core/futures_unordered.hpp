#pragma once
// FuturesUnordered<T>: a set of pending futures, polled together, yielding outputs in the
// order they complete.
//
//   FuturesUnordered<Result> pending_dials;
//   pending_dials.push(std::move(future));
//   Poll<std::optional<Result>> next = pending_dials.poll_next(cx);  // nullopt: the set is empty
// Each future gets a waker of its own, so a poll re-polls only the futures that were woken
// since (and those newly pushed), not the whole set.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "p2p/core/future.hpp"

namespace corvetail::p2p {

template <class T>
class FuturesUnordered {
 public:
  FuturesUnordered() : shared_(std::make_shared<Shared>()) {}

  void push(BoxFuture<T> future) {
    std::uint64_t id = next_id_++;
    auto target = std::make_shared<EntryWaker>(shared_, id);
    entries_.emplace(id, Entry{std::move(future), Waker(std::move(target))});
    std::lock_guard lock(shared_->mutex);
    shared_->ready.push_back(id);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  Poll<std::optional<T>> poll_next(Context& cx) {
    if (entries_.empty()) return std::optional<T>();
    std::deque<std::uint64_t> woken;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->parent = cx.waker();
      woken.swap(shared_->ready);
    }
    while (!woken.empty()) {
      std::uint64_t id = woken.front();
      woken.pop_front();
      auto entry = entries_.find(id);
      if (entry == entries_.end()) continue;  // finished before its wake-up was seen
      Context own(entry->second.waker);
      auto polled = entry->second.future->poll(own);
      if (polled.is_pending()) continue;
      entries_.erase(entry);
      requeue(woken);
      return std::optional<T>(polled.take());
    }
    return pending;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::deque<std::uint64_t> ready;
    Waker parent;
  };
  struct Entry {
    BoxFuture<T> future;
    Waker waker;
  };
  class EntryWaker final : public WakeTarget {
   public:
    EntryWaker(std::weak_ptr<Shared> shared, std::uint64_t id) : shared_(std::move(shared)), id_(id) {}
    void wake() override {
      auto shared = shared_.lock();
      if (!shared) return;
      Waker parent;
      {
        std::lock_guard lock(shared->mutex);
        shared->ready.push_back(id_);
        parent = shared->parent;
      }
      parent.wake();
    }

   private:
    std::weak_ptr<Shared> shared_;
    std::uint64_t id_;
  };

  // Wake-ups not yet served go back to the front of the queue for the next poll.
  void requeue(std::deque<std::uint64_t>& unserved) {
    if (unserved.empty()) return;
    std::lock_guard lock(shared_->mutex);
    shared_->ready.insert(shared_->ready.begin(), unserved.begin(), unserved.end());
  }

  std::shared_ptr<Shared> shared_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 0;
};

}  // namespace corvetail::p2p
