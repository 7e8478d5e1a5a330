#include "app/runtime/stop_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace corvetail::app {

// Without an eventfd (descriptors exhausted) the descriptor is -1, which poll() passes over:
// the waits then end at their own limits, and the flag still stops every further step.
StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::raise() {
  raised_ = true;
  // Never read back: the counter stays above zero, so every later wait finds it readable too.
  const std::uint64_t one = 1;
  if (fd_) (void)!::write(fd_.get(), &one, sizeof one);
}

bool StopSignal::raised() const { return raised_; }

}  // namespace corvetail::app
