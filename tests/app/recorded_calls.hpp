#pragma once
// What a test double was asked, one line a call in order, from any thread: the doubles of the
// services the code under test calls keep their calls here for the test to read.
#include <mutex>
#include <string>
#include <vector>

namespace corvetail::app::testing {

class RecordedCalls {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  void keep(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace corvetail::app::testing
