#pragma once
// The yamux protocol as a state machine over bytes: frames in, frames out, per-stream
// buffers and windows. It does no I/O; the connection feeds it and writes out what it queues.
//
// Memory stays bounded: a stream receives no more than the window it granted, and the credit it
// grants (only as the application reads) never lets its unread data plus the peer's remaining
// window pass `max_buffer_size`; a frame's body is never buffered beyond that window, and the
// connection stops reading while its own output queue is over kOutgoingLimit.
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "p2p/muxers/yamux/error.hpp"
#include "p2p/muxers/yamux/frame.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::yamux {

inline constexpr std::uint32_t kDefaultWindow = 256 * 1024;
inline constexpr std::uint32_t kDefaultMaxBufferSize = 1024 * 1024;

/// Settings of every connection a transport stack starts.
struct Config {
  std::size_t max_streams = 512;
  std::uint32_t receive_window = kDefaultWindow;
  /// Most received data one stream may hold unread; the window grows up to it as the
  /// application reads, so a fast reader never waits for credit on a long path.
  std::uint32_t max_buffer_size = kDefaultMaxBufferSize;
  std::size_t split_send_size = 16 * 1024;

  Config& set_max_num_streams(std::size_t count) {
    max_streams = count;
    return *this;
  }
};

/// The side that ran the outbound upgrade is the client (odd stream ids).
enum class Mode { Client, Server };

/// Lost: the connection ended before the peer finished the stream.
enum class ReadStatus { Data, WouldBlock, Eof, Reset, Lost };
enum class WriteStatus { Accepted, WouldBlock, Closed, Reset };

struct ReadResult {
  ReadStatus status;
  std::size_t count = 0;
};

struct WriteResult {
  WriteStatus status;
  std::size_t count = 0;
};

class Session {
 public:
  /// Writes wait while this much output is queued; reading stops too, so a peer that does not
  /// read cannot make us queue replies without end.
  static constexpr std::size_t kOutgoingLimit = 256 * 1024;

  Session(const Config& config, Mode mode);

  /// Parses bytes from the peer. A protocol violation queues a GoAway and fails the session.
  tl::expected<void, ConnectionError> receive(ByteView bytes);
  /// True when the last bytes received ended inside a frame.
  bool mid_frame() const { return header_filled_ > 0 || current_.has_value(); }
  /// The peer sent GoAway: the connection is over.
  bool remote_went_away() const { return remote_went_away_; }
  bool output_full() const { return outgoing().size() >= kOutgoingLimit; }

  ByteView outgoing() const { return ByteView(outgoing_).subspan(outgoing_sent_); }
  void consume_outgoing(std::size_t count);

  tl::expected<StreamId, ConnectionError> open_stream();
  /// The oldest stream the peer opened and nobody has taken yet.
  std::optional<StreamId> take_inbound();
  bool has_inbound() const { return !inbound_.empty(); }

  /// Once the connection is over, only a stream the peer finished is still read, to its end.
  ReadResult read(StreamId id, std::span<std::uint8_t> buffer);
  /// As `read`, appending at most `most` bytes to `out`.
  ReadResult read_append(StreamId id, Bytes& out, std::size_t most);
  /// The peer sent its FIN: what it sent is whole, and stays readable whatever becomes of the
  /// connection.
  bool peer_finished(StreamId id) const;
  WriteResult write(StreamId id, ByteView bytes);
  /// Half-closes our direction (FIN).
  WriteStatus close(StreamId id);
  /// The handle is gone: a stream that is not closed on our side is reset towards the peer.
  void drop(StreamId id);
  /// Tells the peer we are done; no stream is opened or accepted afterwards.
  void go_away(GoAwayCode code);

  /// Streams whose state changed since the last call, for waking their readers and writers.
  std::vector<StreamId> take_touched();
  /// Streams that still have a handle or wait to be taken; a stream leaves the count when its
  /// handle is dropped, so a peer that opens and resets streams in a loop cannot pile them up.
  std::size_t active_streams() const;

 private:
  struct Stream {
    Bytes buffer;
    std::size_t read_pos = 0;
    std::uint32_t receive_window;  // what the peer may still send
    std::uint32_t send_window = kDefaultWindow;
    bool local_fin = false;
    bool remote_fin = false;
    bool reset = false;
    bool done() const { return reset || (local_fin && remote_fin); }
  };

  /// Hands at most `most` buffered bytes of the stream to `sink(ByteView)`, then grants credit.
  template <class Sink>
  ReadResult take(StreamId id, std::size_t most, Sink sink);
  tl::expected<void, ConnectionError> on_header(const Header& header);
  tl::expected<void, ConnectionError> on_frame_end();
  tl::expected<Stream*, ConnectionError> stream_for(const Header& header);
  void apply_end_flags(StreamId id, std::uint16_t flags);
  void grant_credit(StreamId id, Stream& stream);
  void send(FrameType type, std::uint16_t flags, StreamId id, std::uint32_t length, ByteView body = {});
  tl::unexpected<ConnectionError> violation(std::string detail);
  bool is_peer_id(StreamId id) const;

  Config config_;
  Mode mode_;
  StreamId next_id_;
  std::unordered_map<StreamId, Stream> streams_;
  std::deque<StreamId> inbound_;
  std::vector<StreamId> touched_;
  Bytes outgoing_;
  std::size_t outgoing_sent_ = 0;  // bytes at the front of outgoing_ already written
  bool local_went_away_ = false;
  bool remote_went_away_ = false;
  bool failed_ = false;

  std::array<std::uint8_t, kHeaderSize> header_bytes_{};
  std::size_t header_filled_ = 0;
  std::optional<Header> current_;      // the frame whose body is arriving
  std::uint32_t body_remaining_ = 0;
  std::optional<StreamId> body_stream_;  // none: the body is discarded
};

}  // namespace corvetail::p2p::yamux
