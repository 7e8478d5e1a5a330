#include "p2p/transports/tcp/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace corvetail::p2p {

namespace {

IoErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM:
    case ENOBUFS: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Other;
  }
}

}  // namespace

IoError io_error_from_errno(int code) {
  return IoError(kind_of(code), std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

IoError last_os_error() { return io_error_from_errno(errno); }

}  // namespace corvetail::p2p
