#pragma once
// StopSignal: a switch that is raised once and never lowered, which blocking waits on the
// network (the outside probes, the router's search) watch beside their sockets (it is an
// eventfd, readable once raised), so that raising it ends them at once instead of at their
// time limits. Raised and read from any thread.
//
//   pollfd waiting[] = {{socket, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
//   ::poll(waiting, 2, limit);
//   if (stop.raised()) return;
#include <atomic>

#include "p2p/util/unique_fd.hpp"

namespace corvetail::app {

class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void raise();
  bool raised() const;
  /// Readable once raised: a descriptor for poll().
  int fd() const { return fd_.get(); }

 private:
  std::atomic<bool> raised_ = false;
  p2p::UniqueFd fd_;
};

}  // namespace corvetail::app
