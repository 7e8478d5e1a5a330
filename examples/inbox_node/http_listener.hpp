#pragma once
// The inbox node's HTTP listener: HTTP/1.1 with keep-alive, bodies only with Content-Length.
// What a request means is its handler's: first asked on the head alone (so a body too long for
// its route is refused before a byte of it is read), then with the whole request. The limits
// hold a slow or silent client down: a head of at most 16 KiB that must arrive within 10 s of
// its first byte and the whole request, head and body, within 20 s of it, an answer taken
// within 30 s, 30 s of idleness between requests, at most 16 connections from one requester
// (requester_name.hpp) and at most 256 in all. A newcomer over that takes the place of the
// connection that has waited longest; only a connection carrying a request signed with the
// key of an owner the node knows keeps its place while it sends its body and takes its
// answer, so that slow strangers give way to owners, never the other way round.
//
// The key is read from the head, before the signature over the body can be checked, and
// anyone who has seen an owner's key can name it there; a key is known only once it came back
// (store_keeping.hpp), so one write under a fresh key buys nothing, but a few keys planted ahead
// of a flood would: a kept place is a share too, at most 2 at a time for one requester and at
// most half the room in all. A flood of slow bodies under a key of its own holds down two places
// per address, and the rest of the room still gives way to newcomers; an owner's request beyond
// its address's share waits like a stranger's. (A share per key would let anyone who has seen
// an owner's key take that owner's places.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "app/shell/http/http_request.hpp"
#include "core/node/store_exchange.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/util/result.hpp"

namespace asio {
class io_context;
}

namespace corvetail::examples::inbox_node {

struct HttpLimits {
  std::size_t connections = 256;
  std::size_t per_requester = 16;
  p2p::Duration idle = std::chrono::seconds(30);
  p2p::Duration head = std::chrono::seconds(10);
  p2p::Duration request = std::chrono::seconds(20);  // head and body, from the first byte
  p2p::Duration answer = std::chrono::seconds(30);
  std::size_t owner_places_per_requester = 2;  // and half of `connections` in all
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  /// The number of body bytes to read, or the answer on the head alone.
  virtual std::variant<std::size_t, core::store_wire::HttpShapedAnswer> head(const app::HttpRequest& request) = 0;
  /// Whether the head carries the credentials of a key the node keeps records for (the
  /// signature, over the body, is checked later).
  virtual bool from_known_owner(const app::HttpRequest& request) = 0;
  /// The answer to the whole request; `requester` is the client's address.
  virtual core::store_wire::HttpShapedAnswer serve(const app::HttpRequest& request, const std::string& requester) = 0;
};

/// Listens on `host` and `port` (0: the system's choice) and serves on `io` until it stops;
/// the port bound.
Result<std::uint16_t> start_http_listener(asio::io_context& io, const std::string& host, std::uint16_t port,
                                          HttpHandler& handler, HttpLimits limits = {});

}  // namespace corvetail::examples::inbox_node
