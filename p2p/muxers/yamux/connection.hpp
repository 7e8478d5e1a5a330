#pragma once
// A yamux connection over a secured stream, and its streams. Whoever polls the connection or
// any of its streams moves bytes both ways, so a stream waiting for data is woken by the
// poll that received it. Everything is driven by the one task that owns the connection.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/read_ahead_lender.hpp"
#include "p2p/muxers/yamux/session.hpp"
#include "p2p/util/raw_bytes.hpp"

namespace corvetail::p2p::yamux {

class Connection;

class Stream final : public AsyncStream {
 public:
  Stream(std::shared_ptr<Connection> connection, StreamId id);
  /// A stream dropped before it was closed on our side is reset towards the peer.
  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  /// Appends straight from the stream's received bytes.
  PollIo<std::size_t> poll_read_append(Context& cx, Bytes& out, std::size_t most) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override;
  PollIo<void> poll_flush(Context& cx) override;
  /// Half-closes our direction; the peer may go on sending.
  PollIo<void> poll_close(Context& cx) override;

  StreamId id() const { return id_; }
  /// "(Stream <connection>/<number>)"
  std::string display() const;

 private:
  /// A read of the stream's received bytes through `read_from(Session&)`.
  template <class Read>
  PollIo<std::size_t> poll_take(Context& cx, Read read);

  std::shared_ptr<Connection> connection_;
  StreamId id_;
};

template <class T>
using PollConnection = Poll<tl::expected<T, ConnectionError>>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> create(StreamBox socket, const Config& config, Mode mode);
  Connection(StreamBox socket, const Config& config, Mode mode);

  /// The next stream the peer opened; nullopt once no more will come.
  PollConnection<std::optional<std::unique_ptr<Stream>>> poll_next_inbound(Context& cx);
  PollConnection<std::unique_ptr<Stream>> poll_new_outbound(Context& cx);
  /// Says GoAway, writes out what is queued and closes the secured stream.
  PollConnection<void> poll_close(Context& cx);

  const std::string& id_text() const { return id_text_; }

 private:
  friend class Stream;
  enum class Status { Open, Closing, Closed, Failed };

  /// Writes queued frames and reads what has arrived, as far as the socket allows.
  void drive(Context& cx);
  /// Writes queued frames and flushes; ready once all has left. Wakes the writers that waited
  /// for room once there is some, and the streams that waited in a flush once all has left.
  PollIo<void> flush_output(Context& cx);
  PollIo<void> write_queue(Context& cx);
  /// flush_output whose failure ends the connection.
  void push_output(Context& cx);
  void read_input(Context& cx);
  /// Copies at most `most` bytes of what the socket has into the read piece.
  PollIo<ByteView> poll_read_piece(Context& cx, std::size_t most);
  void fail(ConnectionError error);
  void finish();
  void wake_all();
  void wake_touched();
  bool open() const { return status_ == Status::Open; }
  ConnectionError failure() const { return error_ ? *error_ : ConnectionError::closed(); }
  void forget(StreamId id);

  StreamBox socket_;
  ReadAheadLender* lender_;  // the socket, when it can lend what it read ahead
  Session session_;
  std::string id_text_;
  Status status_ = Status::Open;
  std::optional<ConnectionError> error_;
  bool needs_flush_ = false;
  bool writers_wait_for_room_ = false;
  // The socket wakes only the last task that polled it, so a stream waiting in a flush is
  // woken by the connection instead, through its writer slot.
  bool writers_wait_for_flush_ = false;
  bool read_ended_ = false;    // the peer ended its direction
  bool write_closed_ = false;  // we closed ours
  RawBytes read_piece_;
  std::unordered_map<StreamId, WakerSlot> readers_;
  std::unordered_map<StreamId, WakerSlot> writers_;
  WakerSlot inbound_waker_;
  /// The last task that drove the connection: woken when a dropped stream leaves a reset to send.
  WakerSlot driver_;
};

}  // namespace corvetail::p2p::yamux
