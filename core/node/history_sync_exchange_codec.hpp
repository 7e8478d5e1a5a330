#pragma once
// The history sync codec as a request-response codec: the protocol has a single name, so the
// agreed name changes nothing about the bytes.
#include <string>

#include "core/node/sync_codec.hpp"

namespace corvetail::core {

class HistorySyncExchangeCodec {
 public:
  using Request = HistorySyncRequest;
  using Response = HistorySyncResponse;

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
  HistorySyncCodec codec_;
};

}  // namespace corvetail::core
