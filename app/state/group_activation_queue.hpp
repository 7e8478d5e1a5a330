#pragma once
// The groups waiting for activation (their directory entry and archive registration), each at
// most once, in the order they were queued. A push onto an idle queue asks its caller to start
// the one drainer; the drainer takes ids until the queue is empty and then leaves it idle, so a
// push and a drainer that is just finishing never both think the other one will do the work.
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace corvetail::app {

class ActivationQueue {
 public:
  struct Pushed {
    bool newly_queued = false;  // false: the id was already waiting
    bool start_drainer = false;
  };
  Pushed push(const std::string& group_id);
  /// The next id; nothing (and the queue goes idle) when it is empty.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::deque<std::string> order_;
  std::set<std::string> waiting_;
  bool draining_ = false;
};

}  // namespace corvetail::app
