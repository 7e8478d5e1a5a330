/*
 * Keeps a clock value and a list of weak references to sleeps behind one mutex. A polled sleep
 * compares its deadline with that clock and leaves a waker if the deadline lies ahead; advance
 * moves the clock and wakes the sleeps that are due. Each sleep shares ownership of this state, so
 * it can outlive the source.
 */
#pragma once
// ManualTimerSource: time that moves only when told, for tests of timeouts and intervals.
//
//   auto timers = std::make_shared<ManualTimerSource>();
//   auto sleep = timers->sleep(std::chrono::seconds(10));
//   timers->advance(std::chrono::seconds(10));   // wakes every sleep that is now due
#include <algorithm>
#include <mutex>
#include <vector>

#include "p2p/core/timer.hpp"

namespace corvetail::p2p {

class ManualTimerSource final : public TimerSource {
 public:
  ManualTimerSource() : shared_(std::make_shared<Shared>()) {}

  Instant now() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->now;
  }

  void advance(Duration duration) {
    std::vector<std::shared_ptr<Entry>> due;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->now += duration;
      auto& entries = shared_->entries;
      // Only the sleeps own their entries, so a dropped sleep shows up here as an expired
      // reference.
      entries.erase(std::remove_if(entries.begin(), entries.end(), [](auto& weak) { return weak.expired(); }),
                    entries.end());
      for (auto& weak : entries) {
        auto entry = weak.lock();
        // The bound is inclusive, as in poll: a deadline at 10 s is due after advances of 4 s and
        // 6 s.
        if (entry && entry->deadline <= shared_->now) due.push_back(entry);
      }
    }
    // Woken after the mutex is released, since a wake-up that polls a sleep at once would lock it
    // again. The strong references in due keep each entry alive meanwhile.
    for (auto& entry : due) entry->waker.wake();
  }

  std::unique_ptr<Sleep> sleep_until(Instant deadline) override {
    auto entry = std::make_shared<Entry>();
    entry->deadline = deadline;
    std::lock_guard lock(shared_->mutex);
    shared_->entries.push_back(entry);
    return std::make_unique<ManualSleep>(shared_, std::move(entry));
  }

 private:
  struct Entry {
    Instant deadline;
    WakerSlot waker;
  };
  struct Shared {
    mutable std::mutex mutex;
    Instant now{};
    std::vector<std::weak_ptr<Entry>> entries;
  };

  class ManualSleep final : public Sleep {
   public:
    ManualSleep(std::shared_ptr<Shared> shared, std::shared_ptr<Entry> entry)
        : shared_(std::move(shared)), entry_(std::move(entry)) {}
    Poll<void> poll(Context& cx) override {
      std::lock_guard lock(shared_->mutex);
      // The check and the registration share one lock, so advance cannot move the clock between
      // them and miss this waker.
      if (shared_->now >= entry_->deadline) return ready;
      entry_->waker.register_waker(cx);
      return pending;
    }
    Instant deadline() const override { return entry_->deadline; }
    void reset(Instant deadline) override {
      std::lock_guard lock(shared_->mutex);
      entry_->deadline = deadline;
    }

   private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Entry> entry_;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace corvetail::p2p
