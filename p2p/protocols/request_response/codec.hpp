#pragma once
// The codec of a request-response protocol: how one request and one response travel on a
// stream. A codec value is copied into every exchange (copies of a codec with shared state
// share it). Each operation works on a stream the exchange owns for longer than the future.
//
//   struct MyCodec {
//     using Request = ...;  using Response = ...;
//     BoxFuture<IoResult<Request>> read_request(const std::string& protocol, AsyncStream& io);
//     BoxFuture<IoResult<Response>> read_response(const std::string& protocol, AsyncStream& io);
//     BoxFuture<IoResult<void>> write_request(const std::string& protocol, AsyncStream& io, Request);
//     BoxFuture<IoResult<void>> write_response(const std::string& protocol, AsyncStream& io, Response);
//   };
// `protocol` is the name agreed on the stream.
#include <concepts>
#include <string>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::p2p::request_response {

template <class C>
concept Codec = std::copy_constructible<C> &&
                requires(C& codec, const std::string& protocol, AsyncStream& io, typename C::Request request,
                         typename C::Response response) {
                  { codec.read_request(protocol, io) } -> std::same_as<BoxFuture<IoResult<typename C::Request>>>;
                  { codec.read_response(protocol, io) } -> std::same_as<BoxFuture<IoResult<typename C::Response>>>;
                  { codec.write_request(protocol, io, std::move(request)) } -> std::same_as<BoxFuture<IoResult<void>>>;
                  { codec.write_response(protocol, io, std::move(response)) } -> std::same_as<BoxFuture<IoResult<void>>>;
                };

}  // namespace corvetail::p2p::request_response
