#pragma once
// The media transfer protocol "/crvt3/media/2.0.0": an object's metadata, then byte ranges of
// it, possibly from several peers. Every message starts with a type byte; numbers are
// big-endian; the content id, MIME type and error text carry u16 lengths, a chunk's data a u32
// length. A Meta response may end after its MIME type (older peers): `from_lethe` is then false.
// Limits: id 256 bytes, MIME type 256, chunk 4 MiB + 1 KiB, error text 1,024 (longer texts are
// cut to it, in bytes, on both sides). Readers check each length before allocating for it and
// read nothing past the message; writers refuse what readers refuse instead of sending it.
// Refusals are InvalidData errors naming the field.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kMediaV2Protocol = "/crvt3/media/2.0.0";
inline constexpr std::size_t kMediaV2CidMax = 256;
inline constexpr std::size_t kMediaV2MimeMax = 256;
inline constexpr std::size_t kMediaV2ChunkMax = 4 * 1024 * 1024 + 1024;
inline constexpr std::size_t kMediaV2ErrorTextMax = 1024;

struct MediaV2MetaRequest {
  std::string cid;
  bool operator==(const MediaV2MetaRequest&) const = default;
};
struct MediaV2ChunkRequest {
  std::string cid;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  bool operator==(const MediaV2ChunkRequest&) const = default;
};
using MediaV2Request = std::variant<MediaV2MetaRequest, MediaV2ChunkRequest>;

struct MediaV2Meta {
  std::uint64_t size = 0;
  std::string mime;
  bool from_lethe = false;  // served from the responder's Lethe fragments
  bool operator==(const MediaV2Meta&) const = default;
};
struct MediaV2Chunk {
  std::uint64_t offset = 0;
  Bytes data;
  bool operator==(const MediaV2Chunk&) const = default;
};
struct MediaV2Error {
  std::string message;  // "not found" when the responder does not hold the object
  bool operator==(const MediaV2Error&) const = default;
};
using MediaV2Response = std::variant<MediaV2Meta, MediaV2Chunk, MediaV2Error>;

/// Stateless. Each operation works on one substream that must outlive the returned future.
class MediaV2Codec {
 public:
  using Request = MediaV2Request;
  using Response = MediaV2Response;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response response) const;
};

}  // namespace corvetail::core
