#pragma once
// A network namespace of the test's own holding nothing but "lo": a running node listens on
// every interface and looks for peers by multicast on each, so tests that start one keep all
// of that on loopback. Threads started while it is entered are inside it too.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvetail::testing {

/// Moves the calling thread into a fresh network namespace with only "lo" up, and back on
/// destruction; the namespace goes away with its last socket.
class LoopbackOnlyNetwork {
 public:
  LoopbackOnlyNetwork() {
    original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) {
      error_ = std::string("opening the current network namespace: ") + std::strerror(errno);
    } else if (::unshare(CLONE_NEWNET) != 0) {
      error_ = std::string("unshare(CLONE_NEWNET) (needs CAP_SYS_ADMIN): ") + std::strerror(errno);
    } else {
      entered_ = true;
      if (std::system("ip link set lo up 2>&1") != 0) error_ = "`ip link set lo up` failed (iproute2 is needed)";
    }
  }
  ~LoopbackOnlyNetwork() {
    if (entered_) ::setns(original_, CLONE_NEWNET);
    if (original_ >= 0) ::close(original_);
  }
  const std::string& error() const { return error_; }

 private:
  int original_ = -1;
  bool entered_ = false;
  std::string error_;
};

}  // namespace corvetail::testing
