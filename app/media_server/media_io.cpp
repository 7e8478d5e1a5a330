/*
 * Holds the socket writes, store lookups and waits that a request's coroutine uses. Answers leave
 * through write_all, which sends on the raw socket and turns to wait_for_room when the kernel's
 * buffer is full. Waits are layered: small wake channels serve sleep_until and
 * wait_for_data_arrival, the race functions combine these with watch_client_closure, and
 * bounded_wait_step cuts a long wait into slices. The closure watcher consumes input, so a race
 * may start only after the request head has been read.
 */
#include "app/media_server/media_io.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <cerrno>

#include "app/media_server/arrival_notify.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {
namespace {

using namespace asio::experimental::awaitable_operators;
// With as_tuple a failure is a value, not an exception. The || operator waits for the first
// operand that does not throw, so a thrown socket error would leave the race running until another
// operand ended.
constexpr auto kIoAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kWaitSlice = std::chrono::milliseconds(500);

using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

// Unregisters a waiter however its wait ends.
class WaiterLease {
 public:
  explicit WaiterLease(std::uint64_t id) : id_(id) {}
  WaiterLease(const WaiterLease&) = delete;
  ~WaiterLease() { ArrivalNotify::instance().remove_waiter(id_); }

 private:
  std::uint64_t id_;
};

// Wakes the request waiting on a sleep of the server's clock, from whatever thread the clock
// wakes on.
class ChannelWake final : public p2p::WakeTarget {
 public:
  explicit ChannelWake(std::shared_ptr<WakeChannel> channel) : channel_(std::move(channel)) {}
  void wake() override { channel_->try_send(asio::error_code(), 0); }

 private:
  std::shared_ptr<WakeChannel> channel_;
};

}  // namespace

// The sleep is polled once and again after every wake-up until its deadline: a wake-up that
// comes early (the channel keeps at most one) only costs a poll.
Awaitable<void> sleep_until(p2p::TimerSource& clock, MediaClock::time_point deadline) {
  // The one slot keeps a wake-up that lands between the poll and the receive; without it that
  // wake-up would be lost and the sleep could hang.
  auto channel = std::make_shared<WakeChannel>(co_await asio::this_coro::executor, 1);
  p2p::Context cx(p2p::Waker(std::make_shared<ChannelWake>(channel)));
  const auto sleep = clock.sleep_until(deadline);
  while (sleep->poll(cx).is_pending()) {
    auto [error, ignored] = co_await channel->async_receive(kIoAsTuple);
    // An error means the receive was cancelled, as when the sleep loses a race, so a return does
    // not prove that the deadline was reached.
    if (error) co_return;
  }
}

std::string_view closure_text(ClosureKind kind) { return kind == ClosureKind::Fin ? "FIN" : "RST"; }

Awaitable<bool> wait_for_room(const MediaRequest& request) {
  auto& clock = *request.context.clock;
  auto won = co_await (request.socket.async_wait(tcp::socket::wait_write, kIoAsTuple) ||
                       sleep_until(clock, clock.now() + kSendStallLimit));
  if (won.index() == 0) co_return !std::get<0>(std::get<0>(won));
  // The connection is then reset at its close, so that the kernel drops what it still holds
  // for a client that reads nothing, instead of offering it for minutes more.
  asio::error_code ignored;
  request.socket.set_option(asio::socket_base::linger(true, 0), ignored);
  co_return false;
}

// Sends straight from the task and waits only while the socket is full: a completion handed
// back through the scheduler costs a thread wake-up per write, which bounds short answers and
// the 64 KiB passes of a decrypted body.
Awaitable<bool> write_all(const MediaRequest& request, std::string_view bytes) {
  auto& socket = request.socket;
  asio::error_code error;
  // The raw send below must return EAGAIN on a full buffer; on a blocking descriptor it would hold
  // up the worker thread.
  socket.native_non_blocking(true, error);
  if (error) co_return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL gives an EPIPE error where a SIGPIPE could end the process. The kernel may take
    // only a part: if it accepts 40000 of 65536 bytes, the loop goes on with 25536.
    const ssize_t n = ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each wait starts a new stall limit, so a slow client that keeps reading is not cut off,
      // however long the whole body takes.
      if (!co_await wait_for_room(request)) co_return false;
      continue;
    }
    co_return false;
  }
  co_return true;
}

std::filesystem::path media_folder_of(const MediaServerContext& context) {
  auto custom = core::get_config(*context.store, "media:custom_path");
  return core::media_dir(context.data_folder, custom ? *custom : std::nullopt);
}

core::MediaLookup object_lookup(const MediaRequest& request, std::string_view cid) {
  core::MediaLookup lookup{request.context.data_folder, request.media_folder, std::string(cid), std::nullopt};
  if (auto hint = core::get_media_path(*request.context.store, cid); hint && *hint) lookup.relative_path = **hint;
  return lookup;
}

std::optional<std::filesystem::path> locate_object(const MediaRequest& request, std::string_view cid) {
  return core::locate_media_file(object_lookup(request, cid));
}

Awaitable<ClosureKind> watch_client_closure(tcp::socket& socket) {
  for (;;) {
    auto [error] = co_await socket.async_wait(tcp::socket::wait_read, kIoAsTuple);
    if (error) co_return ClosureKind::Rst;
    char scratch[1024];
    // Reading clears the readiness: bytes left in the buffer would complete the next wait at once
    // and make the loop spin. MSG_DONTWAIT keeps a false readiness from blocking the thread.
    const ssize_t n = ::recv(socket.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0) co_return ClosureKind::Fin;
    if (n > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    co_return ClosureKind::Rst;
  }
}

Awaitable<void> wait_for_data_arrival() {
  auto channel = std::make_shared<WakeChannel>(co_await asio::this_coro::executor, 1);
  // The waiter is registered before the receive starts, and the channel holds one signal, so an
  // arrival in between is kept.
  WaiterLease lease(ArrivalNotify::instance().add_waiter([channel] { channel->try_send(asio::error_code(), 0); }));
  co_await channel->async_receive(kIoAsTuple);
}

Awaitable<RaceResult> race_arrival_sleep_or_closure(MediaRequest& request, std::chrono::milliseconds sleep) {
  auto& clock = *request.context.clock;
  // The index of the result follows the operand order: 0 arrival, 1 timer, 2 closure. Reordering
  // the operands means changing the checks below.
  auto won = co_await (wait_for_data_arrival() || sleep_until(clock, clock.now() + sleep) ||
                       watch_client_closure(request.socket));
  if (won.index() == 0) co_return RaceResult{RaceEnd::Arrival};
  if (won.index() == 1) co_return RaceResult{RaceEnd::Timer};
  co_return RaceResult{RaceEnd::Closed, std::get<2>(won)};
}

Awaitable<RaceResult> race_sleep_or_closure(MediaRequest& request, std::chrono::milliseconds sleep) {
  auto& clock = *request.context.clock;
  auto won = co_await (sleep_until(clock, clock.now() + sleep) || watch_client_closure(request.socket));
  if (won.index() == 0) co_return RaceResult{RaceEnd::Timer};
  co_return RaceResult{RaceEnd::Closed, std::get<1>(won)};
}

Awaitable<WaitStepResult> bounded_wait_step(MediaRequest& request, MediaClock::time_point deadline) {
  const auto now = request.now();
  if (now >= deadline) co_return WaitStepResult{WaitStep::Expired};
  // With 1200 ms left the steps last at most 500, 500 and 200 ms. The slice also bounds the delay
  // when data arrived just before the waiter was registered.
  const auto slice =
      std::min<MediaClock::duration>(deadline - now, std::chrono::duration_cast<MediaClock::duration>(kWaitSlice));
  // Rounding up matters near the deadline: 0.4 ms left becomes 1 ms, where truncation would give 0
  // and let the caller loop without sleeping.
  const auto raced =
      co_await race_arrival_sleep_or_closure(request, std::chrono::ceil<std::chrono::milliseconds>(slice));
  if (raced.end == RaceEnd::Closed) co_return WaitStepResult{WaitStep::ClientClosed, raced.closure};
  // Arrival and timer give the same result, so the caller must look for its data again and not
  // assume that it came.
  co_return WaitStepResult{WaitStep::Woken};
}

long long MediaRequest::millis_since(MediaClock::time_point since) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now() - since).count();
}

void log_wait_abandoned(const MediaRequest& request, std::string_view label, MediaClock::time_point began,
                        ClosureKind kind) {
  spdlog::info("{} — el cliente cerró la conexión: espera abandonada tras {} ms ({})", label,
               request.millis_since(began), closure_text(kind));
}

}  // namespace corvetail::app
