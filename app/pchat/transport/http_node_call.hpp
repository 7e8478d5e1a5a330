#pragma once
// The HTTP leg of a node call, through libcurl on the blocking-work pool: the request as it
// is (method, the route with its query, exactly its own headers, the body only when there is
// one), no redirect followed, http or https (https against the system's roots; http serves a
// LAN node). An answer that declares more than 4 MiB is refused before its body is read, and
// one that grows past 4 MiB while read is refused there.
//
//   auto answer = co_await http_node_call("http://192.168.1.5:8080", std::move(request));
#include <string>

#include "app/pchat/transport/node_request.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app::pchat {

/// The request's own time-out, else 30 s for a GET of an "/index/" path and 10 s otherwise.
p2p::Duration http_node_timeout(const NodeRequest& request);

/// Blocks the calling thread for the exchange. Every status is an answer; a time-out is
/// `Timeout`, an answer over the cap `BadAnswer`, any other failure `Failed` with curl's text.
NodeCallResult http_node_call_blocking(const std::string& base_url, const NodeRequest& request);

/// The same on the blocking-work pool.
p2p::BoxFuture<NodeCallResult> http_node_call(std::string base_url, NodeRequest request);

}  // namespace corvetail::app::pchat
