#pragma once
// The media transfer protocol "/crvt3/media/1.0.0": one whole object in one exchange. The
// request is the content id's text up to the end of the stream (no length); the response is a
// u32 MIME length, the MIME type and the object's bytes up to the end of the stream. Limits:
// id 256 bytes, MIME type 256 bytes, data 10 MiB. Readers refuse anything larger before they
// hold it (and never read more than one byte past a cap); writers refuse the same, so a peer
// is never sent what it must refuse. Refusals are InvalidData errors naming the field.
#include <cstdint>
#include <string>
#include <string_view>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kMediaV1Protocol = "/crvt3/media/1.0.0";
inline constexpr std::size_t kMediaV1CidMax = 256;
inline constexpr std::uint32_t kMediaV1MimeMax = 256;
inline constexpr std::size_t kMediaV1DataMax = 10 * 1024 * 1024;

struct MediaV1Response {
  std::string mime;
  Bytes data;
  bool operator==(const MediaV1Response&) const = default;
};

/// Stateless. Each operation works on one substream that must outlive the returned future.
class MediaV1Codec {
 public:
  using Request = std::string;  // the content id
  using Response = MediaV1Response;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request cid) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response response) const;
};

}  // namespace corvetail::core
