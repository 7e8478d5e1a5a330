/*
 * Moves one media object per exchange over a stream, with a reader and a writer for each
 * direction. The readers are futures that take one field per step; a field's callback returns true
 * once the message is complete. The writers test the caps first and answer an excess with a future
 * that has already failed, so nothing of a refused message reaches the stream.
 */
#include "core/media/media_v1_codec.hpp"

#include "core/node/wire_message.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::IoErrorKind;
using p2p::IoResult;
using p2p::PollIo;

constexpr std::string_view kRequestTooLong = "request too long";
constexpr std::string_view kV1MimeTooLong = "mime type too long";
constexpr std::string_view kTooLarge = "media response too large";

class V1RequestReader final : public WireMessageReader<std::string> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    // Nothing but the end of the stream marks the end of the id, so the request completes only
    // after the sender has finished its side.
    return on_field(fields().poll_to_end(cx, kMediaV1CidMax, kRequestTooLong), [&](Bytes bytes) -> IoResult<bool> {
      if (!is_utf8(bytes)) return p2p::io_fail(IoErrorKind::InvalidData, "invalid utf8");
      message().assign(bytes.begin(), bytes.end());
      return true;
    });
  }
};

class V1ResponseReader final : public WireMessageReader<MediaV1Response> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    switch (step()) {
      case 0:
        return on_field(fields().poll_count(cx, kMediaV1MimeMax, kV1MimeTooLong), [&](std::uint32_t length) {
          mime_length_ = length;
          return next_step();
        });
      case 1:
        return on_field(fields().poll_exact(cx, mime_length_), [&](Bytes mime) -> IoResult<bool> {
          if (!is_utf8(mime)) return p2p::io_fail(IoErrorKind::InvalidData, "invalid mime");
          message().mime.assign(mime.begin(), mime.end());
          return next_step();
        });
      default:
        // The data is opaque, so unlike the MIME type it gets no UTF-8 test.
        return on_field(fields().poll_to_end(cx, kMediaV1DataMax, kTooLarge), [&](Bytes data) {
          message().data = std::move(data);
          return true;
        });
    }
  }

  // Carries the length from step 0 to step 1; the MIME bytes may arrive in a later poll, when a
  // local would be gone.
  std::uint32_t mime_length_ = 0;
};

p2p::BoxFuture<IoResult<void>> v1_refused(std::string_view why) {
  return p2p::ready_future<IoResult<void>>(p2p::io_fail(IoErrorKind::InvalidData, std::string(why)));
}

}  // namespace

p2p::BoxFuture<IoResult<std::string>> MediaV1Codec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<V1RequestReader>(stream);
}

p2p::BoxFuture<IoResult<MediaV1Response>> MediaV1Codec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<V1ResponseReader>(stream);
}

p2p::BoxFuture<IoResult<void>> MediaV1Codec::write_request(p2p::AsyncStream& stream, std::string cid) const {
  if (cid.size() > kMediaV1CidMax) return v1_refused(kRequestTooLong);
  // Written raw because the reader takes everything up to the end as the id; a length prefix would
  // become part of it.
  return write_wire_message(stream, std::move(cid),
                            [](WireFieldWriter& out, const std::string& text) { out.raw(as_bytes(text)); });
}

p2p::BoxFuture<IoResult<void>> MediaV1Codec::write_response(p2p::AsyncStream& stream, MediaV1Response response) const {
  if (response.mime.size() > kMediaV1MimeMax) return v1_refused(kV1MimeTooLong);
  if (response.data.size() > kMediaV1DataMax) return v1_refused(kTooLarge);
  return write_wire_message(stream, std::move(response), [](WireFieldWriter& out, const MediaV1Response& r) {
    // Text goes out with the length that step 0 of the reader expects. The data must come last, as
    // only the end of the stream delimits it.
    out.text(r.mime);
    out.raw(r.data);
  });
}

}  // namespace corvetail::core
