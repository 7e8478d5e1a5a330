#pragma once
// How the private chat reaches one delivery node. A node named "p2p://" and a peer id is asked
// over the store protocol first, through the store client; by HTTP only when that attempt
// fails in a way HTTP can cure (the request has no store form, the peer cannot be dialled or
// does not speak the protocol) and a URL is known for the peer. Any other name is an HTTP base
// URL. Either way the answer has the shape of an HTTP response (the store protocol's answers
// are rebuilt as their JSON bodies), so callers never know which way it went.
//
// Delivery-record and index PUTs are paced per node (`NodePacer`); an HTTP 429 is asked again
// as far as the caller's `RetryPolicy` allows, after the wait the node named.
//
//   auto call = paced_node_call(transport, node, [=] { return request; }, &pacer, kServiceRetryPolicy);
//   NodeCallResult answer = co_await std::move(call);
#include <functional>
#include <memory>
#include <string>

#include "app/pchat/transport/node_pacer.hpp"
#include "app/pchat/transport/node_request.hpp"
#include "core/node/relay_memory.hpp"
#include "core/node/store_client.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

struct NodeTransport {
  std::shared_ptr<p2p::TimerSource> timers;
  /// One HTTP exchange with a base URL (`http_node_call`).
  std::function<p2p::BoxFuture<NodeCallResult>(std::string base_url, NodeRequest request)> http;
  /// The store client's directory of peers; without it every call goes by HTTP.
  std::shared_ptr<core::RelayMemory> directory;
  /// One store-protocol exchange with a peer within a deadline (`store_client_call`).
  std::function<p2p::BoxFuture<core::StoreCallResult>(core::store_wire::StoreOp op, core::StoreNode node,
                                                      p2p::Duration deadline)>
      store;
};

/// The store client's side of the transport: calls through `registry`.
std::function<p2p::BoxFuture<core::StoreCallResult>(core::store_wire::StoreOp, core::StoreNode, p2p::Duration)>
store_client_leg(std::shared_ptr<core::StoreClientRegistry> registry, std::shared_ptr<p2p::TimerSource> timers);

/// The store leg's deadline: the request's own time-out plus 10 s, else 40 s for a GET of an
/// "/index/" path and 20 s otherwise.
p2p::Duration store_leg_deadline(const NodeRequest& request);

/// One exchange with one node; 4xx and 5xx answers are answers.
p2p::Task<NodeCallResult> call_node(NodeTransport transport, std::string node, NodeRequest request);

/// A PUT of a delivery record or of an index entry: the writes a node rate-limits per key.
bool is_paced_request(const NodeRequest& request);

/// Builds a fresh request before every attempt (a repeat may carry new headers).
using NodeRequestBuilder = std::function<NodeRequest()>;

/// `call_node` with pacing (for paced requests, when a pacer is given) and the repeats after a
/// 429 that `policy` allows; gives the last answer (possibly a 429) or the first failure.
p2p::Task<NodeCallResult> paced_node_call(NodeTransport transport, std::string node, NodeRequestBuilder build,
                                          std::shared_ptr<NodePacer> pacer, RetryPolicy policy);

/// GET "/health" without pacing or repeats: whether the node offers an inbox (a 2xx answer
/// whose JSON "inbox" is true or the integer 1), or the call's failure.
p2p::Task<tl::expected<bool, NodeCallError>> node_health_probe(NodeTransport transport, std::string node);

}  // namespace corvetail::app::pchat
