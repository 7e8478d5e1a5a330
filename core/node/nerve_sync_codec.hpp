#pragma once
// The archive-node exchange "/crvt3/nerve-sync/1.0.0" about one group. The request is laid
// out as the history sync request. Response: flag, number (u64), name, description, the media
// content ids as one newline-joined text, then the message data: every byte up to the end
// of the stream, with no length in front, so the writer's close is what ends it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/node/sync_codec.hpp"

namespace corvetail::core {

inline constexpr std::string_view kNerveSyncProtocol = "/crvt3/nerve-sync/1.0.0";
inline constexpr std::uint32_t kNerveMediaCidsCap = 50 * 1024 * 1024;
inline constexpr std::size_t kNerveMessagesCap = 50 * 1024 * 1024;

using NerveSyncRequest = HistorySyncRequest;

struct NerveSyncResponse {
  // What `flag` and `number` mean is up to the archive nodes; they travel unchanged.
  bool flag = false;
  std::uint64_t number = 0;
  std::string name;
  std::string description;
  std::vector<std::string> media_cids;
  Bytes messages;
  bool operator==(const NerveSyncResponse&) const = default;
};

/// Stateless. Each operation works on one substream that must outlive the returned future.
class NerveSyncCodec {
 public:
  using Request = NerveSyncRequest;
  using Response = NerveSyncResponse;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response response) const;
};

}  // namespace corvetail::core
