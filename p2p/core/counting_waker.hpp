#pragma once
// CountingWaker: a waker for driving state machines by hand in tests.
//
//   CountingWaker waker;
//   Context cx = waker.context();
//   EXPECT_TRUE(machine.poll(cx).is_pending());
//   ... make progress possible ...
//   EXPECT_EQ(waker.count(), 1);   // the machine asked to be polled again
#include <atomic>
#include <memory>

#include "p2p/core/waker.hpp"

namespace corvetail::p2p {

class CountingWaker {
 public:
  CountingWaker() : counter_(std::make_shared<Counter>()), waker_(counter_) {}

  const Waker& waker() const { return waker_; }
  Context context() const { return Context(waker_); }
  int count() const { return counter_->wakes.load(); }

 private:
  struct Counter final : WakeTarget {
    std::atomic<int> wakes{0};
    void wake() override { wakes.fetch_add(1); }
  };
  std::shared_ptr<Counter> counter_;
  Waker waker_;
};

}  // namespace corvetail::p2p
