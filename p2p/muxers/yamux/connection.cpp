#include "p2p/muxers/yamux/connection.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

namespace corvetail::p2p::yamux {
namespace {

/// A read piece holds the largest frame plaintext of the secured channels below (a Noise
/// frame carries at most 65535 bytes), which they then decrypt straight into it.
constexpr std::size_t kLargestReadPiece = 64 * 1024;
/// The smallest piece, once the output queue nears its limit.
constexpr std::size_t kSmallestReadPiece = 16 * 1024;
/// Bytes read per drive; the rest waits for the next poll so one busy peer cannot hog the task.
constexpr std::size_t kBytesPerDrive = 256 * 1024;

/// A piece may bring as many bytes of answers as it holds (pings), so it is never larger than
/// the room left under the output limit, unless that is below the smallest piece.
std::size_t read_piece_size(std::size_t queued_output) {
  const std::size_t room = Session::kOutgoingLimit - std::min(Session::kOutgoingLimit, queued_output);
  return std::clamp(room, kSmallestReadPiece, kLargestReadPiece);
}

std::string random_id_text() {
  std::random_device device;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(device()));
  return text;
}

IoError closed_error() { return IoError(IoErrorKind::BrokenPipe, "connection is closed"); }
/// A read cut short: the peer's data may have been on its way, so this is no end of stream.
IoError lost_error() { return IoError(IoErrorKind::ConnectionReset, "connection is closed"); }

}  // namespace

std::shared_ptr<Connection> Connection::create(StreamBox socket, const Config& config, Mode mode) {
  return std::make_shared<Connection>(std::move(socket), config, mode);
}

Connection::Connection(StreamBox socket, const Config& config, Mode mode)
    : socket_(std::move(socket)),
      lender_(dynamic_cast<ReadAheadLender*>(socket_.get())),
      session_(config, mode),
      id_text_(random_id_text()) {}

void Connection::wake_all() {
  inbound_waker_.wake();
  for (auto& [id, slot] : readers_) slot.wake();
  for (auto& [id, slot] : writers_) slot.wake();
}

void Connection::wake_touched() {
  for (StreamId id : session_.take_touched()) {
    if (auto it = readers_.find(id); it != readers_.end()) it->second.wake();
    if (auto it = writers_.find(id); it != writers_.end()) it->second.wake();
  }
}

void Connection::fail(ConnectionError error) {
  if (status_ == Status::Failed || status_ == Status::Closed) return;
  status_ = Status::Failed;
  error_ = std::move(error);
  wake_all();
}

void Connection::finish() {
  if (status_ == Status::Failed || status_ == Status::Closed) return;
  status_ = Status::Closed;
  wake_all();
}

PollIo<void> Connection::flush_output(Context& cx) {
  PollIo<void> outcome = write_queue(cx);
  const bool room = writers_wait_for_room_ && !session_.output_full();
  if (room || (writers_wait_for_flush_ && outcome.is_ready())) {
    writers_wait_for_room_ = false;
    writers_wait_for_flush_ = false;
    for (auto& [id, slot] : writers_) slot.wake();
  }
  return outcome;
}

PollIo<void> Connection::write_queue(Context& cx) {
  while (!session_.outgoing().empty()) {
    auto written = socket_->poll_write(cx, session_.outgoing());
    if (written.is_pending()) return pending;
    if (!*written) return IoResult<void>(tl::unexpected(written->error()));
    if (**written == 0) return IoResult<void>(io_fail(IoErrorKind::WriteZero));
    session_.consume_outgoing(**written);
    needs_flush_ = true;
  }
  if (needs_flush_) {
    auto flushed = socket_->poll_flush(cx);
    if (flushed.is_pending() || !*flushed) return flushed;
    needs_flush_ = false;
  }
  return IoResult<void>{};
}

void Connection::push_output(Context& cx) {
  auto flushed = flush_output(cx);
  if (flushed.is_ready() && !*flushed) fail(ConnectionError::from_io(flushed->error()));
}

PollIo<ByteView> Connection::poll_read_piece(Context& cx, std::size_t most) {
  read_piece_.resize(kLargestReadPiece);
  auto got = socket_->poll_read(cx, MutableByteSpan(read_piece_).first(most));
  if (got.is_pending()) return pending;
  if (!*got) return IoResult<ByteView>(tl::unexpected(std::move(got->error())));
  return IoResult<ByteView>(ByteView(read_piece_).first(**got));
}

void Connection::read_input(Context& cx) {
  for (std::size_t read = 0; open() && !read_ended_ && !session_.output_full();) {
    if (read >= kBytesPerDrive) {
      cx.waker().wake();
      return;
    }
    // A socket that reads ahead lends its bytes to the session in place: one copy less of
    // everything that arrives.
    const std::size_t most = read_piece_size(session_.outgoing().size());
    const bool lent = lender_ != nullptr && lender_->lends();
    auto got = lent ? lender_->poll_lend(cx) : poll_read_piece(cx, most);
    if (got.is_pending()) return;
    if (!*got) return fail(ConnectionError::from_io(got->error()));
    if ((*got)->empty()) {
      read_ended_ = true;
      if (session_.mid_frame()) {
        return fail(ConnectionError::from_io(IoError(IoErrorKind::UnexpectedEof, "connection ended inside a frame")));
      }
      return finish();
    }
    const ByteView input = (*got)->first(std::min((*got)->size(), most));
    read += input.size();
    auto received = session_.receive(input);
    if (lent) lender_->release(input.size());
    wake_touched();
    if (!received) {
      // Let the GoAway that names the violation leave if the socket takes it at once.
      (void)flush_output(cx);
      return fail(received.error());
    }
    if (session_.remote_went_away()) return finish();
  }
}

void Connection::drive(Context& cx) {
  driver_.register_waker(cx);
  if (status_ == Status::Failed || status_ == Status::Closed) return;
  for (int round = 0; round < 2 && open(); ++round) {
    push_output(cx);
    read_input(cx);
    if (session_.outgoing().empty()) break;  // nothing to answer
  }
  if (session_.has_inbound()) inbound_waker_.wake();
}

PollConnection<std::optional<std::unique_ptr<Stream>>> Connection::poll_next_inbound(Context& cx) {
  using Result = tl::expected<std::optional<std::unique_ptr<Stream>>, ConnectionError>;
  drive(cx);
  if (open()) {
    if (auto id = session_.take_inbound()) return Result(std::make_unique<Stream>(shared_from_this(), *id));
  }
  if (status_ == Status::Failed) return Result(tl::unexpected(*error_));
  if (!open()) return Result(std::optional<std::unique_ptr<Stream>>());
  inbound_waker_.register_waker(cx);
  return pending;
}

PollConnection<std::unique_ptr<Stream>> Connection::poll_new_outbound(Context& cx) {
  using Result = tl::expected<std::unique_ptr<Stream>, ConnectionError>;
  drive(cx);
  if (!open()) return Result(tl::unexpected(failure()));
  auto id = session_.open_stream();
  if (!id) return Result(tl::unexpected(id.error()));
  push_output(cx);
  return Result(std::make_unique<Stream>(shared_from_this(), *id));
}

PollConnection<void> Connection::poll_close(Context& cx) {
  using Result = tl::expected<void, ConnectionError>;
  if (status_ == Status::Failed) return Result(tl::unexpected(*error_));
  if (write_closed_) return Result{};
  if (status_ == Status::Open) {
    session_.go_away(GoAwayCode::Normal);
    status_ = Status::Closing;
    wake_all();
  }
  auto flushed = flush_output(cx);
  if (flushed.is_pending()) return pending;
  if (*flushed) flushed = socket_->poll_close(cx);
  if (flushed.is_pending()) return pending;
  if (!*flushed) {
    fail(ConnectionError::from_io(flushed->error()));
    return Result(tl::unexpected(*error_));
  }
  status_ = Status::Closed;
  write_closed_ = true;
  return Result{};
}

void Connection::forget(StreamId id) {
  session_.drop(id);
  readers_.erase(id);
  writers_.erase(id);
  if (!session_.outgoing().empty()) driver_.wake();
}

Stream::Stream(std::shared_ptr<Connection> connection, StreamId id) : connection_(std::move(connection)), id_(id) {}

Stream::~Stream() { connection_->forget(id_); }

std::string Stream::display() const { return "(Stream " + connection_->id_text() + "/" + std::to_string(id_) + ")"; }

template <class Read>
PollIo<std::size_t> Stream::poll_take(Context& cx, Read read_from) {
  Connection& c = *connection_;
  c.drive(cx);
  // Once the connection is over, only a stream the peer finished is read, to its end (its
  // reads grant no more credit, so nothing is left to send); any other was cut, and only the
  // peer's FIN ends a stream cleanly.
  if (!c.open() && !c.session_.peer_finished(id_)) return IoResult<std::size_t>(tl::unexpected(lost_error()));
  ReadResult read = read_from(c.session_);
  switch (read.status) {
    case ReadStatus::Data:
      if (c.open()) c.push_output(cx);  // the window update, if one was queued
      return IoResult<std::size_t>(read.count);
    case ReadStatus::Eof: return IoResult<std::size_t>(0);
    case ReadStatus::Reset: return IoResult<std::size_t>(io_fail(IoErrorKind::ConnectionReset, "stream reset"));
    case ReadStatus::Lost: return IoResult<std::size_t>(tl::unexpected(lost_error()));
    case ReadStatus::WouldBlock: break;
  }
  c.readers_[id_].register_waker(cx);
  return pending;
}

PollIo<std::size_t> Stream::poll_read(Context& cx, MutableByteSpan buffer) {
  return poll_take(cx, [&](Session& session) { return session.read(id_, buffer); });
}

PollIo<std::size_t> Stream::poll_read_append(Context& cx, Bytes& out, std::size_t most) {
  return poll_take(cx, [&](Session& session) { return session.read_append(id_, out, most); });
}

PollIo<std::size_t> Stream::poll_write(Context& cx, ByteView bytes) {
  Connection& c = *connection_;
  c.drive(cx);
  if (!c.open()) return IoResult<std::size_t>(tl::unexpected(closed_error()));
  WriteResult written = c.session_.write(id_, bytes);
  switch (written.status) {
    case WriteStatus::Accepted:
      c.push_output(cx);
      return IoResult<std::size_t>(written.count);
    case WriteStatus::Closed: return IoResult<std::size_t>(io_fail(IoErrorKind::WriteZero, "stream is closed"));
    case WriteStatus::Reset: return IoResult<std::size_t>(io_fail(IoErrorKind::ConnectionReset, "stream reset"));
    case WriteStatus::WouldBlock: break;
  }
  if (c.session_.output_full()) c.writers_wait_for_room_ = true;
  c.writers_[id_].register_waker(cx);
  return pending;
}

PollIo<void> Stream::poll_flush(Context& cx) {
  Connection& c = *connection_;
  c.drive(cx);
  if (!c.open()) return IoResult<void>(tl::unexpected(closed_error()));
  auto flushed = c.flush_output(cx);
  if (flushed.is_pending()) {
    c.writers_wait_for_flush_ = true;
    c.writers_[id_].register_waker(cx);
  } else if (!*flushed) {
    c.fail(ConnectionError::from_io(flushed->error()));
  }
  return flushed;
}

PollIo<void> Stream::poll_close(Context& cx) {
  Connection& c = *connection_;
  c.drive(cx);
  if (!c.open()) return IoResult<void>(tl::unexpected(closed_error()));
  if (c.session_.close(id_) == WriteStatus::Reset) {
    return IoResult<void>(io_fail(IoErrorKind::ConnectionReset, "stream reset"));
  }
  return poll_flush(cx);
}

}  // namespace corvetail::p2p::yamux
