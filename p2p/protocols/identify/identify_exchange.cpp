/*
 * Runs one identify exchange over one stream as a future that can be polled again after each
 * pending result. A reader and a writer class hold the progress in their members, so a resumed
 * poll continues where the last one stopped. The public functions wrap them in a lambda that owns
 * the stream, and errors are converted on the way out so that callers see only
 * IdentifyProtocolError.
 */
#include "p2p/protocols/identify/identify_exchange.hpp"

#include <spdlog/spdlog.h>

#include "p2p/protocols/identify/identify_frame.hpp"

namespace corvetail::p2p::identify {
namespace {

// Growth per read, not a limit on the record. A 16384-byte record with its 3-byte prefix takes
// 16387 bytes and so at least three reads.
constexpr std::size_t kReadChunk = 8192;

/// Reads exactly one frame and decodes its record; the stream is read no further.
class RecordReader {
 public:
  explicit RecordReader(StreamBox stream) : stream_(std::move(stream)) {}

  Poll<IdentifyResult<IdentifyMessage>> poll(Context& cx) {
    for (;;) {
      // Scans from the front on each pass, before asking the stream for more. The record found is
      // a view into buffer_, so it is decoded before the buffer can change.
      auto scan = scan_frame(buffer_);
      if (auto* error = std::get_if<IoError>(&scan)) return fail(std::move(*error));
      if (auto* frame = std::get_if<WholeFrame>(&scan)) return decode(frame->record);

      std::size_t held = buffer_.size();
      // Makes room for the read at the end of the buffer. Each path below shrinks it again to the
      // bytes really received; otherwise the filler would be scanned as data on the next pass.
      buffer_.resize(held + kReadChunk);
      auto got = stream_->poll_read(cx, MutableByteSpan(buffer_).subspan(held));
      if (got.is_pending()) {
        buffer_.resize(held);
        return pending;
      }
      auto read = got.take();
      if (!read) {
        buffer_.resize(held);
        return fail(std::move(read.error()));
      }
      buffer_.resize(held + *read);
      // Zero bytes means the end of the stream. Before any byte that is a plain close; after some
      // bytes the frame was cut short.
      if (*read == 0) {
        if (held == 0) return tl::unexpected(IdentifyProtocolError::closed());
        return fail(IoError(IoErrorKind::UnexpectedEof, "bytes remaining in stream"));
      }
    }
  }

 private:
  static IdentifyResult<IdentifyMessage> fail(IoError error) {
    return tl::unexpected(IdentifyProtocolError::frame(std::move(error)));
  }
  static IdentifyResult<IdentifyMessage> decode(ByteView record) {
    auto message = decode_identify_message(record);
    if (!message) return fail(IoError(IoErrorKind::InvalidData, message.error().text()));
    return std::move(*message);
  }

  StreamBox stream_;
  Bytes buffer_;
};

/// Writes one frame, flushes, closes the sending direction.
class RecordWriter {
 public:
  RecordWriter(StreamBox stream, Bytes frame) : stream_(std::move(stream)), frame_(std::move(frame)) {}

  Poll<IoResult<void>> poll(Context& cx) {
    // A write may take only part of the frame, and written_ keeps the position across pending
    // results.
    while (written_ < frame_.size()) {
      auto wrote = stream_->poll_write(cx, ByteView(frame_).subspan(written_));
      if (wrote.is_pending()) return pending;
      auto count = wrote.take();
      if (!count) return tl::unexpected(count.error());
      // Bytes are still left here, so accepting a zero-length write would repeat the loop without
      // progress.
      if (*count == 0) return io_fail(IoErrorKind::UnexpectedEof, "End of file");
      written_ += *count;
    }
    // The flag keeps a poll that resumes while closing from flushing a second time.
    if (!flushed_) {
      auto flushed = stream_->poll_flush(cx);
      if (flushed.is_pending()) return pending;
      if (auto result = flushed.take(); !result) return result;
      flushed_ = true;
    }
    auto closed = stream_->poll_close(cx);
    if (closed.is_pending()) return pending;
    return closed.take();
  }

 private:
  StreamBox stream_;
  Bytes frame_;
  std::size_t written_ = 0;
  bool flushed_ = false;
};

template <class T, class Convert>
BoxFuture<IdentifyResult<T>> receive(StreamBox stream, Convert convert) {
  return make_future<IdentifyResult<T>>(
      [reader = RecordReader(std::move(stream)), convert](Context& cx) mutable -> Poll<IdentifyResult<T>> {
        auto polled = reader.poll(cx);
        if (polled.is_pending()) return pending;
        auto message = polled.take();
        // and_then runs the conversion only on a decoded message; a read error passes through
        // unchanged.
        IdentifyResult<T> result = message.and_then(convert);
        spdlog::trace("Received info={}", result ? result->debug() : result.error().debug());
        return result;
      });
}

}  // namespace

BoxFuture<IdentifyResult<Info>> send_record(StreamBox stream, Info info) {
  spdlog::trace("Sending: {}", info.debug());
  // Encoded before `info` is moved into the lambda below. The Info is kept beside the writer so
  // that the finished future can return exactly what was sent.
  Bytes frame = frame_record(encode_identify_message(info.to_message()));
  return make_future<IdentifyResult<Info>>(
      [writer = RecordWriter(std::move(stream), std::move(frame)),
       info = std::optional<Info>(std::move(info))](Context& cx) mutable -> Poll<IdentifyResult<Info>> {
        auto polled = writer.poll(cx);
        if (polled.is_pending()) return pending;
        if (auto result = polled.take(); !result) {
          return tl::unexpected(IdentifyProtocolError::frame(std::move(result.error())));
        }
        // Moves the record out, so the future yields it once and must not be polled after it is
        // ready.
        return std::move(*info);
      });
}

BoxFuture<IdentifyResult<Info>> receive_identify(StreamBox stream) {
  return receive<Info>(std::move(stream), [](IdentifyMessage& message) { return Info::from_message(message); });
}

BoxFuture<IdentifyResult<PushInfo>> receive_push(StreamBox stream) {
  // The written return type gives and_then the expected type it requires.
  return receive<PushInfo>(std::move(stream), [](IdentifyMessage& message) -> IdentifyResult<PushInfo> {
    return PushInfo::from_message(message);
  });
}

}  // namespace corvetail::p2p::identify
