#pragma once
// FdReadiness: a non-blocking descriptor registered with an Asio io_context, so that a poll
// that hit EAGAIN can wait for the descriptor to become readable or writable.
//
//   ssize_t n = ::recv(fd, ...);
//   if (n < 0 && errno == EAGAIN) {
//     if (readiness.await_readable(cx)) retry once;   // a wait was just started: try again
//     else return pending;                             // woken when the descriptor is ready
//   }
// A freshly started wait only sees readiness that arrives after it started, so the caller
// retries its call once; a wait already in flight covers everything since it started.
// The descriptor is closed when the FdReadiness is dropped.
#include <memory>

#include "p2p/core/io_error.hpp"
#include "p2p/core/waker.hpp"
#include "p2p/transports/tcp/tcp_socket.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

class FdReadiness {
 public:
  /// Takes the descriptor over; on failure it is closed.
  static IoResult<FdReadiness> register_fd(asio::io_context& io, UniqueFd fd);

  FdReadiness(FdReadiness&&) noexcept;
  FdReadiness& operator=(FdReadiness&&) noexcept;
  ~FdReadiness();

  int fd() const;
  /// Keeps the waker; true when this call started a new wait (the caller then retries once).
  bool await_readable(Context& cx);
  bool await_writable(Context& cx);
  /// Keeps the waker and answers true while a wait for readability is still in flight. A caller
  /// whose last call found nothing after that wait began knows nothing has arrived since, and
  /// skips the system call: a watcher polled on every pass of its owner then costs none.
  bool still_awaiting_readable(Context& cx);

 private:
  struct Impl;
  explicit FdReadiness(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvetail::p2p
