#pragma once
// AutonatCodec: the reachability probe's request-response codec. Each direction of a stream
// carries one length-prefixed record of at most 1024 bytes; a stream that ends before a whole
// record is an unexpected end of file. A write closes the sending direction after the record.
#include <cstddef>
#include <string>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"
#include "p2p/protocols/autonat/autonat_message.hpp"

namespace corvetail::p2p::autonat {

inline constexpr const char* kProtocolName = "/crvt3/autonat/1.0.0";
inline constexpr std::size_t kMaxMessageSize = 1024;

struct AutonatCodec {
  using Request = DialRequest;
  using Response = DialResponse;

  BoxFuture<IoResult<Request>> read_request(const std::string& protocol, AsyncStream& io);
  BoxFuture<IoResult<Response>> read_response(const std::string& protocol, AsyncStream& io);
  BoxFuture<IoResult<void>> write_request(const std::string& protocol, AsyncStream& io, Request request);
  BoxFuture<IoResult<void>> write_response(const std::string& protocol, AsyncStream& io, Response response);
};

/// Reads one length-prefixed record, never asking the stream for a byte past its end.
BoxFuture<IoResult<Bytes>> read_length_prefixed(AsyncStream& io, std::size_t max_size);
/// Writes the record behind its length prefix, flushes and closes the sending direction.
BoxFuture<IoResult<void>> write_length_prefixed(AsyncStream& io, Bytes record);

}  // namespace corvetail::p2p::autonat
