#pragma once
// The retired directory sync protocol "/crvt3/dir-sync/1.0.0", still answered for nodes that
// ask. Request: one u64 chosen by the asker. Response: the directory as one byte string (a
// record list of groups, taken as it is); the empty directory is 4 bytes.
#include <cstdint>
#include <string_view>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kDirSyncProtocol = "/crvt3/dir-sync/1.0.0";
inline constexpr std::uint32_t kDirSyncResponseCap = 2 * 1024 * 1024;

struct DirSyncRequest {
  std::uint64_t number = 0;
  bool operator==(const DirSyncRequest&) const = default;
};

struct DirSyncResponse {
  Bytes directory;
  bool operator==(const DirSyncResponse&) const = default;
};

/// Stateless. Each operation works on one substream that must outlive the returned future.
class DirSyncCodec {
 public:
  using Request = DirSyncRequest;
  using Response = DirSyncResponse;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response response) const;
};

}  // namespace corvetail::core
