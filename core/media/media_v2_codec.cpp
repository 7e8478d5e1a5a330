/*
 * Encodes and decodes the metadata and chunk messages of the second media protocol. A read creates
 * a reader that is polled field by field and keeps partial values in its members, because any
 * field may be pending; the finished variant goes into message(). Each writer checks the caps,
 * then emits the fields in exactly the order the matching reader consumes them, so a change to one
 * side needs the same change to the other.
 */
#include "core/media/media_v2_codec.hpp"

#include "core/node/wire_message.hpp"
#include "p2p/util/overloaded.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::IoErrorKind;
using p2p::IoResult;
using p2p::PollIo;

constexpr std::string_view kCidTooLong = "CID too long";
constexpr std::string_view kMimeTooLong = "mime too long";
constexpr std::string_view kChunkTooLarge = "chunk too large";

// Wire values of the type byte. kMeta and kChunk serve requests and responses alike; kError is
// valid only in a response, so a request of type 2 is refused.
enum : std::uint8_t { kMeta = 0, kChunk = 1, kError = 2 };

IoResult<bool> refuse(std::string_view why) { return p2p::io_fail(IoErrorKind::InvalidData, std::string(why)); }

/// A u16 length checked against `cap` before anything is allocated for it.
PollIo<std::uint16_t> poll_length(WireFieldReader& fields, Context& cx, std::size_t cap, std::string_view too_long) {
  auto got = fields.poll_u16(cx);
  if (got.is_pending()) return p2p::pending;
  auto length = got.take();
  // A u16 can announce up to 65535 bytes, so with a cap of 256 a length of 257 fails here. A
  // failed read has no value and passes through unchanged.
  if (length && *length > cap) return p2p::io_fail(IoErrorKind::InvalidData, std::string(too_long));
  return length;
}

class RequestReader final : public WireMessageReader<MediaV2Request> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  // The type byte is judged only once the id has been read.
  PollIo<bool> poll_field(Context& cx) override {
    // Both request types share steps 0 to 2. A metadata request is complete after the id, while a
    // chunk request goes on to its offset and length.
    switch (step()) {
      case 0:
        return on_field(fields().poll_byte(cx), [&](std::uint8_t type) {
          type_ = type;
          return next_step();
        });
      case 1:
        return on_field(poll_length(fields(), cx, kMediaV2CidMax, kCidTooLong), [&](std::uint16_t length) {
          length_ = length;
          return next_step();
        });
      case 2:
        return on_field(fields().poll_exact(cx, length_), [&](Bytes cid) -> IoResult<bool> {
          if (!is_utf8(cid)) return refuse("invalid CID utf8");
          cid_.assign(cid.begin(), cid.end());
          if (type_ == kMeta) {
            message() = MediaV2MetaRequest{std::move(cid_)};
            return true;
          }
          // Only a chunk request may continue from here, so the last step can build one without
          // looking at the type again.
          if (type_ != kChunk) return refuse("unknown request type");
          return next_step();
        });
      case 3:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t offset) {
          offset_ = offset;
          return next_step();
        });
      default:
        return on_field(fields().poll_u32(cx), [&](std::uint32_t length) {
          // Any requested length is accepted: kMediaV2ChunkMax bounds the data of a response, not
          // the number asked for.
          message() = MediaV2ChunkRequest{std::move(cid_), offset_, length};
          return true;
        });
    }
  }

  // Fields read so far, kept across polls until the message can be built.
  std::uint8_t type_ = 0;
  std::uint16_t length_ = 0;
  std::string cid_;
  std::uint64_t offset_ = 0;
};

class ResponseReader final : public WireMessageReader<MediaV2Response> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  // The type byte selects one of three field sequences, so the states are named instead of
  // counted: size to flag for Meta, offset to data for Chunk, length and text for Error.
  enum Step { Type, MetaSize, MetaMimeLength, MetaMime, MetaFromLethe, ChunkOffset, ChunkLength, ChunkData,
              ErrorLength, ErrorText };

  PollIo<bool> poll_field(Context& cx) override {
    switch (state_) {
      case Type:
        return on_field(fields().poll_byte(cx), [&](std::uint8_t type) -> IoResult<bool> {
          if (type == kMeta) return go(MetaSize);
          if (type == kChunk) return go(ChunkOffset);
          if (type == kError) return go(ErrorLength);
          return refuse("unknown response type");
        });
      case MetaSize:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t size) {
          meta_.size = size;
          return go(MetaMimeLength);
        });
      case MetaMimeLength:
        return on_field(poll_length(fields(), cx, kMediaV2MimeMax, kMimeTooLong), [&](std::uint16_t length) {
          length_ = length;
          return go(MetaMime);
        });
      case MetaMime:
        return on_field(fields().poll_exact(cx, length_), [&](Bytes mime) -> IoResult<bool> {
          if (!is_utf8(mime)) return refuse("invalid mime");
          meta_.mime.assign(mime.begin(), mime.end());
          return go(MetaFromLethe);
        });
      case MetaFromLethe: {
        // Optional: older responders end the message after the MIME type.
        auto got = fields().poll_byte(cx);
        if (got.is_pending()) return p2p::pending;
        auto flag = got.take();
        // The result is unpacked by hand so that a failed read, such as the stream ending here,
        // means false instead of failing the message. A byte other than 1 also means false.
        meta_.from_lethe = flag && *flag == 1;
        message() = std::move(meta_);
        return true;
      }
      case ChunkOffset:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t offset) {
          chunk_.offset = offset;
          return go(ChunkLength);
        });
      case ChunkLength:
        // The cap is applied to the announced length, before ChunkData asks for that many bytes.
        return on_field(fields().poll_count(cx, kMediaV2ChunkMax, kChunkTooLarge), [&](std::uint32_t length) {
          data_length_ = length;
          return go(ChunkData);
        });
      case ChunkData:
        return on_field(fields().poll_exact(cx, data_length_), [&](Bytes data) {
          chunk_.data = std::move(data);
          message() = std::move(chunk_);
          return true;
        });
      case ErrorLength:
        return on_field(fields().poll_u16(cx), [&](std::uint16_t length) {
          // Too long an error text is cut, not refused: an announced 5000 becomes 1024. The
          // minimum fits a u16, so the cast loses nothing.
          length_ = static_cast<std::uint16_t>(std::min<std::size_t>(length, kMediaV2ErrorTextMax));
          return go(ErrorText);
        });
      default:  // ErrorText: the bytes past 1,024 stay unread
        return on_field(fields().poll_exact(cx, length_), [&](Bytes text) {
          // Text that is not UTF-8 is replaced rather than refused, so the caller still learns
          // that the responder reported an error.
          message() = MediaV2Error{is_utf8(text) ? std::string(text.begin(), text.end()) : "unknown error"};
          return true;
        });
    }
  }

  // Returns false, meaning that the message is not complete, so a callback can store its field and
  // move on in one statement.
  bool go(Step next) {
    state_ = next;
    return false;
  }

  Step state_ = Type;
  std::uint16_t length_ = 0;
  std::uint32_t data_length_ = 0;
  MediaV2Meta meta_;
  MediaV2Chunk chunk_;
};

// The writers' counterpart of refuse: a future that is already finished with the error, since no
// writing is started.
p2p::BoxFuture<IoResult<void>> refused(std::string_view why) {
  return p2p::ready_future<IoResult<void>>(p2p::io_fail(IoErrorKind::InvalidData, std::string(why)));
}

// The text must fit a u16 length, or the cast would announce fewer bytes than follow. The callers
// keep to it with caps of 256 and 1024.
void put_short_text(WireFieldWriter& out, std::string_view text) {
  out.u16(static_cast<std::uint16_t>(text.size()));
  out.raw(as_bytes(text));
}

}  // namespace

p2p::BoxFuture<IoResult<MediaV2Request>> MediaV2Codec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<RequestReader>(stream);
}

p2p::BoxFuture<IoResult<MediaV2Response>> MediaV2Codec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<ResponseReader>(stream);
}

p2p::BoxFuture<IoResult<void>> MediaV2Codec::write_request(p2p::AsyncStream& stream, MediaV2Request request) const {
  // Both alternatives have a cid, so one visit serves them. The reference points into request and
  // must not be used after the move below.
  const std::string& cid = std::visit([](const auto& r) -> const std::string& { return r.cid; }, request);
  if (cid.size() > kMediaV2CidMax) return refused(kCidTooLong);
  return write_wire_message(stream, std::move(request), [](WireFieldWriter& out, const MediaV2Request& r) {
    std::visit(Overloaded{[&](const MediaV2MetaRequest& meta) {
                            out.byte(kMeta);
                            put_short_text(out, meta.cid);
                          },
                          [&](const MediaV2ChunkRequest& chunk) {
                            out.byte(kChunk);
                            put_short_text(out, chunk.cid);
                            out.u64(chunk.offset);
                            out.u32(chunk.length);
                          }},
               r);
  });
}

p2p::BoxFuture<IoResult<void>> MediaV2Codec::write_response(p2p::AsyncStream& stream, MediaV2Response response) const {
  // Only Meta and Chunk can be refused. An Error needs no test here because its text is shortened
  // while it is written.
  if (auto* meta = std::get_if<MediaV2Meta>(&response); meta && meta->mime.size() > kMediaV2MimeMax) {
    return refused(kMimeTooLong);
  }
  if (auto* chunk = std::get_if<MediaV2Chunk>(&response); chunk && chunk->data.size() > kMediaV2ChunkMax) {
    return refused(kChunkTooLarge);
  }
  return write_wire_message(stream, std::move(response), [](WireFieldWriter& out, const MediaV2Response& r) {
    std::visit(Overloaded{[&](const MediaV2Meta& meta) {
                            out.byte(kMeta);
                            out.u64(meta.size);
                            put_short_text(out, meta.mime);
                            // The flag is written even when false; only the reader treats it as
                            // optional.
                            out.flag(meta.from_lethe);
                          },
                          [&](const MediaV2Chunk& chunk) {
                            out.byte(kChunk);
                            out.u64(chunk.offset);
                            // Chunk data can exceed what a u16 length expresses, so it does not go
                            // through put_short_text; ChunkLength reads its length as a u32.
                            out.bytes(chunk.data);
                          },
                          [&](const MediaV2Error& error) {
                            out.byte(kError);
                            put_short_text(out, std::string_view(error.message).substr(0, kMediaV2ErrorTextMax));
                          }},
               r);
  });
}

}  // namespace corvetail::core
