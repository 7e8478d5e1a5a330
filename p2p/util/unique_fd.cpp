/*
 * Closes descriptors on move assignment, destruction or request, with -1 marking an owner that
 * holds nothing.
 */
#include "p2p/util/unique_fd.hpp"

#include <unistd.h>

namespace corvetail::p2p {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The field is emptied before the result is known, so the destructor does not repeat a failed
// close.
bool UniqueFd::close() { return fd_ >= 0 && ::close(std::exchange(fd_, -1)) == 0; }

}  // namespace corvetail::p2p
