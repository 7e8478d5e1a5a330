#pragma once
// The media digest protocol "/crvt3/media-digest/1.0.0": how much new media peers hold for
// the asker's groups. Both messages are a count, then (group_id text, u64) pairs: the
// request carries the asker's read marks, the response the number of newer media messages
// per group. Both lists hold at most 256 elements, and an empty group id is refused.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kMediaDigestProtocol = "/crvt3/media-digest/1.0.0";
inline constexpr std::uint32_t kDigestListCap = 256;
inline constexpr std::uint32_t kDigestGroupIdCap = 256;

struct DigestEntry {
  std::string group_id;
  std::uint64_t read_ts = 0;
  bool operator==(const DigestEntry&) const = default;
};

struct DigestCount {
  std::string group_id;
  std::uint64_t count = 0;
  bool operator==(const DigestCount&) const = default;
};

using MediaDigestRequest = std::vector<DigestEntry>;
using MediaDigestResponse = std::vector<DigestCount>;

/// Stateless. Each operation works on one substream that must outlive the returned future.
class MediaDigestCodec {
 public:
  using Request = MediaDigestRequest;
  using Response = MediaDigestResponse;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response response) const;
};

}  // namespace corvetail::core
