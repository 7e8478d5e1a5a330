#pragma once
// The thumbnail batch protocol "/crvt3/thumbs/1.0.0": the inline thumbnails of many messages
// of one group in one exchange. Request: group_id (text), then a list of thumbnail ids.
// Response: a list of (cid text, data bytes) items. Besides each field's cap, the response
// as a whole is held to 8 MiB, counted over every byte it puts on the wire and checked
// before each thumbnail is allocated.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kThumbsSyncProtocol = "/crvt3/thumbs/1.0.0";
inline constexpr std::uint32_t kThumbCidsCap = 500;
inline constexpr std::uint32_t kThumbCidCap = 128;
inline constexpr std::uint32_t kThumbItemsCap = 4096;
inline constexpr std::uint32_t kThumbDataCap = 1024 * 1024;
inline constexpr std::uint64_t kThumbsResponseCap = 8 * 1024 * 1024;

struct ThumbsSyncRequest {
  std::string group_id;
  std::vector<std::string> cids;
  bool operator==(const ThumbsSyncRequest&) const = default;
};

struct ThumbItem {
  std::string cid;
  Bytes data;
  bool operator==(const ThumbItem&) const = default;
};

using ThumbsSyncResponse = std::vector<ThumbItem>;

/// Stateless. Each operation works on one substream that must outlive the returned future.
class ThumbsSyncCodec {
 public:
  using Request = ThumbsSyncRequest;
  using Response = ThumbsSyncResponse;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response response) const;
};

}  // namespace corvetail::core
