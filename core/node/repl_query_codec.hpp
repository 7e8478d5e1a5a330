#pragma once
// The replica query protocol "/crvt3/repl-query/1.0.0": does an archive node keep a group,
// and how does the group stand there. Request: group_id (text). Response, always 18 bytes:
// has_group (flag), message_count (u64), replication (u64), syncing (flag).
#include <cstdint>
#include <string>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kReplQueryProtocol = "/crvt3/repl-query/1.0.0";

struct ReplQueryRequest {
  std::string group_id;
  bool operator==(const ReplQueryRequest&) const = default;
};

struct ReplQueryResponse {
  bool has_group = false;
  std::uint64_t message_count = 0;
  std::uint64_t replication = 0;
  bool syncing = false;
  bool operator==(const ReplQueryResponse&) const = default;
};

/// Stateless. Each operation works on one substream that must outlive the returned future.
class ReplQueryCodec {
 public:
  using Request = ReplQueryRequest;
  using Response = ReplQueryResponse;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response response) const;
};

}  // namespace corvetail::core
