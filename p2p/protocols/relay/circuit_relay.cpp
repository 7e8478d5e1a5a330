#include "p2p/protocols/relay/circuit_relay.hpp"

#include <array>

namespace corvetail::p2p::relay {
namespace {

constexpr std::size_t kBufferSize = 8192;
using Step = tl::expected<void, IoError>;

// Writes all of `bytes` (from `written` on); ready when done or failed.
Poll<Step> poll_write_all(Context& cx, AsyncStream& to, const Bytes& bytes, std::size_t& written) {
  while (written < bytes.size()) {
    auto wrote = to.poll_write(cx, ByteView(bytes).subspan(written));
    if (wrote.is_pending()) return pending;
    auto count = wrote.take();
    if (!count) return Step(tl::unexpected(std::move(count.error())));
    if (*count == 0) return Step(io_fail(IoErrorKind::WriteZero));
    written += *count;
  }
  return Step();
}

// One direction of the circuit: what was read and not yet written, and whether the reading
// side ended (then the writing side is closed) and that close completed.
struct Direction {
  std::array<std::uint8_t, kBufferSize> buffer;
  std::size_t filled = 0;
  std::size_t position = 0;
  bool reader_ended = false;
  bool done = false;
};

struct Forwarded {
  std::size_t moved = 0;
  bool done = false;
};

tl::expected<Forwarded, IoError> forward_once(Context& cx, AsyncStream& from, AsyncStream& to, Direction& d) {
  if (d.done) return Forwarded{0, true};
  if (d.position == d.filled && !d.reader_ended) {
    auto got = from.poll_read(cx, d.buffer);
    if (got.is_pending()) {
      // Nothing new to send: push out what the writer may still hold.
      auto flushed = to.poll_flush(cx);
      if (flushed.is_ready()) {
        if (auto done = flushed.take(); !done) return tl::unexpected(std::move(done.error()));
      }
      return Forwarded{};
    }
    auto read = got.take();
    if (!read) return tl::unexpected(std::move(read.error()));
    if (*read == 0) {
      d.reader_ended = true;
    } else {
      d.filled = *read;
      d.position = 0;
    }
  }
  if (d.reader_ended) {
    auto closed = to.poll_close(cx);  // flushes first
    if (closed.is_pending()) return Forwarded{};
    if (auto done = closed.take(); !done) return tl::unexpected(std::move(done.error()));
    d.done = true;
    return Forwarded{0, true};
  }
  auto wrote = to.poll_write(cx, ByteView(d.buffer.data() + d.position, d.filled - d.position));
  if (wrote.is_pending()) return Forwarded{};
  auto count = wrote.take();
  if (!count) return tl::unexpected(std::move(count.error()));
  if (*count == 0) return tl::unexpected(IoError(IoErrorKind::WriteZero));
  d.position += *count;
  return Forwarded{*count, false};
}

class CircuitRelay final : public Future<Step> {
 public:
  CircuitRelay(FramedStream::Parts source, FramedStream::Parts destination, CircuitLimits limits,
               std::shared_ptr<TimerSource> timers)
      : source_(std::move(source)), destination_(std::move(destination)), limits_(limits), timers_(std::move(timers)) {}

  Poll<Step> poll(Context& cx) override {
    if (!timer_) {
      auto started = poll_start(cx);
      if (started.is_pending()) return pending;
      if (auto ok = started.take(); !ok) return Step(tl::unexpected(std::move(ok.error())));
      timer_ = timers_->sleep(limits_.max_duration);
    }
    for (;;) {
      if (limits_.max_bytes != 0 && bytes_sent_ > limits_.max_bytes) {
        return Step(io_fail(IoErrorKind::Other, "Max circuit bytes reached."));
      }
      auto up = forward_once(cx, *source_.stream, *destination_.stream, to_destination_);
      if (!up) return Step(tl::unexpected(std::move(up.error())));
      auto down = forward_once(cx, *destination_.stream, *source_.stream, to_source_);
      if (!down) return Step(tl::unexpected(std::move(down.error())));
      bytes_sent_ += up->moved + down->moved;
      if (up->done && down->done) return Step();
      if (up->moved + down->moved > 0) continue;
      if (timer_->poll(cx).is_ready()) return Step(io_fail(IoErrorKind::TimedOut));
      return pending;
    }
  }

 private:
  // The bytes each side sent along with its last record go to the other side first; both
  // writes run together and a failure towards the source is reported first.
  Poll<Step> poll_start(Context& cx) {
    if (!to_source_start_) {
      auto wrote = poll_write_all(cx, *source_.stream, destination_.read_ahead, to_source_written_);
      if (wrote.is_ready()) to_source_start_ = wrote.take();
    }
    if (!to_destination_start_) {
      auto wrote = poll_write_all(cx, *destination_.stream, source_.read_ahead, to_destination_written_);
      if (wrote.is_ready()) to_destination_start_ = wrote.take();
    }
    if (!to_source_start_ || !to_destination_start_) return pending;
    if (!*to_source_start_) return Step(*to_source_start_);
    return Step(*to_destination_start_);
  }

  FramedStream::Parts source_;
  FramedStream::Parts destination_;
  CircuitLimits limits_;
  std::shared_ptr<TimerSource> timers_;
  std::optional<Step> to_source_start_;
  std::optional<Step> to_destination_start_;
  std::size_t to_source_written_ = 0;
  std::size_t to_destination_written_ = 0;
  std::unique_ptr<Sleep> timer_;
  std::uint64_t bytes_sent_ = 0;
  Direction to_destination_;
  Direction to_source_;
};

}  // namespace

BoxFuture<tl::expected<void, IoError>> relay_circuit(FramedStream::Parts source, FramedStream::Parts destination,
                                                     CircuitLimits limits, std::shared_ptr<TimerSource> timers) {
  return std::make_unique<CircuitRelay>(std::move(source), std::move(destination), limits, std::move(timers));
}

}  // namespace corvetail::p2p::relay
