#include "p2p/transports/tcp/fd_readiness.hpp"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <mutex>

#include "p2p/transports/tcp/os_error.hpp"

namespace corvetail::p2p {

namespace {

// What the completion handlers share with the polling side; they may run on another thread.
struct WaitState {
  std::mutex mutex;
  WakerSlot wakers[2];
  bool in_flight[2] = {false, false};
};

}  // namespace

struct FdReadiness::Impl {
  explicit Impl(asio::io_context& io) : descriptor(io) {}
  ~Impl() {
    std::error_code ignored;
    descriptor.cancel(ignored);
  }

  bool await(Context& cx, int direction) {
    std::lock_guard lock(state->mutex);
    state->wakers[direction].register_waker(cx);
    if (state->in_flight[direction]) return false;
    state->in_flight[direction] = true;
    auto type = direction == 0 ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
    descriptor.async_wait(type, [state = state, direction](const std::error_code& error) {
      std::lock_guard lock(state->mutex);
      state->in_flight[direction] = false;
      // Waits are only cancelled when the descriptor is dropped: nobody is left to poll it.
      if (error == asio::error::operation_aborted) return;
      state->wakers[direction].wake();
    });
    return true;
  }

  bool still_awaiting(Context& cx, int direction) {
    std::lock_guard lock(state->mutex);
    if (!state->in_flight[direction]) return false;
    state->wakers[direction].register_waker(cx);
    return true;
  }

  asio::posix::stream_descriptor descriptor;
  std::shared_ptr<WaitState> state = std::make_shared<WaitState>();
};

IoResult<FdReadiness> FdReadiness::register_fd(asio::io_context& io, UniqueFd fd) {
  auto impl = std::make_unique<Impl>(io);
  std::error_code error;
  impl->descriptor.assign(fd.get(), error);
  if (error) return tl::unexpected(io_error_from_errno(error.value()));
  fd.release();
  return FdReadiness(std::move(impl));
}

FdReadiness::FdReadiness(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FdReadiness::FdReadiness(FdReadiness&&) noexcept = default;
FdReadiness& FdReadiness::operator=(FdReadiness&&) noexcept = default;
FdReadiness::~FdReadiness() = default;

int FdReadiness::fd() const { return impl_->descriptor.native_handle(); }
bool FdReadiness::await_readable(Context& cx) { return impl_->await(cx, 0); }
bool FdReadiness::await_writable(Context& cx) { return impl_->await(cx, 1); }
bool FdReadiness::still_awaiting_readable(Context& cx) { return impl_->still_awaiting(cx, 0); }

}  // namespace corvetail::p2p
