#pragma once
// A node codec as a request-response codec. The node's small protocols each have a single
// name, so the agreed name changes nothing about the bytes and is dropped here.
#include <string>
#include <utility>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

template <class Codec>
class ExchangeCodec {
 public:
  using Request = typename Codec::Request;
  using Response = typename Codec::Response;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(const std::string&, p2p::AsyncStream& io) {
    return codec_.read_request(io);
  }
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(const std::string&, p2p::AsyncStream& io) {
    return codec_.read_response(io);
  }
  p2p::BoxFuture<p2p::IoResult<void>> write_request(const std::string&, p2p::AsyncStream& io, Request request) {
    return codec_.write_request(io, std::move(request));
  }
  p2p::BoxFuture<p2p::IoResult<void>> write_response(const std::string&, p2p::AsyncStream& io, Response response) {
    return codec_.write_response(io, std::move(response));
  }

 private:
  Codec codec_;
};

}  // namespace corvetail::core
