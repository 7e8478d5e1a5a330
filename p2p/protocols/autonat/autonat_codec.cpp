#include "p2p/protocols/autonat/autonat_codec.hpp"

#include <variant>

#include "p2p/protocols/identify/identify_frame.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p::autonat {
namespace {

// How many more bytes the frame at the front of `held` needs: one while its length prefix is
// incomplete, else the rest of the record.
std::size_t bytes_wanted(const Bytes& held) {
  ByteView rest = held;
  auto length = read_uvarint(rest, kMaxU64VarintBytes);
  if (!length) return 1;
  return static_cast<std::size_t>(*length) - rest.size();
}

template <class T, class Decode>
BoxFuture<IoResult<T>> read_record(AsyncStream& io, Decode decode) {
  auto reading = read_length_prefixed(io, kMaxMessageSize);
  return make_future<IoResult<T>>([reading = std::move(reading), decode](Context& cx) mutable -> Poll<IoResult<T>> {
    auto read = reading->poll(cx);
    if (read.is_pending()) return pending;
    if (!read->has_value()) return IoResult<T>(tl::unexpected(std::move(read->error())));
    return decode(ByteView(**read));
  });
}

}  // namespace

BoxFuture<IoResult<Bytes>> read_length_prefixed(AsyncStream& io, std::size_t max_size) {
  return make_future<IoResult<Bytes>>([&io, max_size, held = Bytes()](Context& cx) mutable -> Poll<IoResult<Bytes>> {
    for (;;) {
      auto scan = identify::scan_frame(held, max_size);
      if (auto* error = std::get_if<IoError>(&scan)) return IoResult<Bytes>(tl::unexpected(std::move(*error)));
      if (auto* frame = std::get_if<identify::WholeFrame>(&scan)) {
        return IoResult<Bytes>(Bytes(frame->record.begin(), frame->record.end()));
      }
      const std::size_t before = held.size();
      held.resize(before + bytes_wanted(held));
      auto got = io.poll_read(cx, MutableByteSpan(held).subspan(before));
      if (got.is_pending()) {
        held.resize(before);
        return pending;
      }
      auto read = got.take();
      if (!read || *read == 0) {
        held.resize(before);
        return IoResult<Bytes>(tl::unexpected(read ? IoError(IoErrorKind::UnexpectedEof) : std::move(read.error())));
      }
      held.resize(before + *read);
    }
  });
}

BoxFuture<IoResult<void>> write_length_prefixed(AsyncStream& io, Bytes record) {
  Bytes frame = identify::frame_record(record);
  return make_future<IoResult<void>>(
      [&io, frame = std::move(frame), written = std::size_t{0}, flushed = false](Context& cx) mutable
      -> Poll<IoResult<void>> {
        while (written < frame.size()) {
          auto wrote = io.poll_write(cx, ByteView(frame).subspan(written));
          if (wrote.is_pending()) return pending;
          auto count = wrote.take();
          if (!count) return IoResult<void>(tl::unexpected(std::move(count.error())));
          if (*count == 0) return IoResult<void>(io_fail(IoErrorKind::WriteZero));
          written += *count;
        }
        if (!flushed) {
          auto flushing = io.poll_flush(cx);
          if (flushing.is_pending()) return pending;
          if (auto done = flushing.take(); !done) return IoResult<void>(tl::unexpected(std::move(done.error())));
          flushed = true;
        }
        auto closing = io.poll_close(cx);
        if (closing.is_pending()) return pending;
        return closing.take();
      });
}

BoxFuture<IoResult<DialRequest>> AutonatCodec::read_request(const std::string&, AsyncStream& io) {
  return read_record<DialRequest>(io, [](ByteView record) { return decode_dial_request(record); });
}

BoxFuture<IoResult<DialResponse>> AutonatCodec::read_response(const std::string&, AsyncStream& io) {
  return read_record<DialResponse>(io, [](ByteView record) { return decode_dial_response(record); });
}

BoxFuture<IoResult<void>> AutonatCodec::write_request(const std::string&, AsyncStream& io, DialRequest request) {
  return write_length_prefixed(io, encode_dial_request(request));
}

BoxFuture<IoResult<void>> AutonatCodec::write_response(const std::string&, AsyncStream& io, DialResponse response) {
  return write_length_prefixed(io, encode_dial_response(response));
}

}  // namespace corvetail::p2p::autonat
