/*
 * Carries a request to a node by the store protocol or by HTTP and gives both results one shape.
 * `paced_node_call` adds token waits and repeats around `call_node`, which tries `store_leg` when
 * the node resolves to a peer and turns to HTTP only for failures `http_may_cure` accepts. Store
 * failures stay a `P2pFailure` until that choice is made; `mapped` then reduces them to the
 * caller's error kinds.
 */
#include "app/pchat/transport/node_transport.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "app/pchat/transport/health_answer.hpp"
#include "app/pchat/transport/node_http_outcome.hpp"
#include "core/node/store_exchange.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
namespace wire = core::store_wire;

/// Why the store leg gave no answer; only inside `call_node`.
struct P2pFailure {
  // The request could not be turned into a store operation, so nothing was sent.
  struct NoForm {};
  struct Store {
    core::StoreCallError error;
  };
  struct Refused {
    wire::Refused refusal;
  };
  // The reply's kind does not fit the question, such as a hello in answer to an ordinary read.
  struct OutOfNorm {};
  std::variant<NoForm, Store, Refused, OutOfNorm> value;
};

using P2pResult = tl::expected<NodeResponse, P2pFailure>;

std::string refusal_name(const wire::Refused& refused) {
  switch (refused.reason) {
    case wire::RefuseReason::UnknownOperation: return "UnknownOperation";
    case wire::RefuseReason::NotServed: return "NotServed";
    case wire::RefuseReason::Busy: return "Busy";
    case wire::RefuseReason::Internal: return "Internal";
    case wire::RefuseReason::Other: return "Other(" + std::to_string(refused.other_code) + ")";
  }
  return "Other";
}

/// "NoForm", "Store(Unreachable)", "Store(Unsupported)": the failures HTTP may cure.
std::string cured_failure_name(const P2pFailure& failure) {
  if (std::holds_alternative<P2pFailure::NoForm>(failure.value)) return "NoForm";
  // `std::get` throws for `Refused` and `OutOfNorm`, so call this only after `http_may_cure` has
  // said yes.
  const auto& error = std::get<P2pFailure::Store>(failure.value).error;
  return std::holds_alternative<core::StoreCallError::NoRoute>(error.value) ? "Store(Unreachable)"
                                                                            : "Store(Unsupported)";
}

// A time-out gives false: the peer may already have acted on the request, and it is not sent a
// second time by HTTP. A refusal is the node's own answer and stands too.
bool http_may_cure(const P2pFailure& failure) {
  if (std::holds_alternative<P2pFailure::NoForm>(failure.value)) return true;
  const auto* store = std::get_if<P2pFailure::Store>(&failure.value);
  return store != nullptr && (std::holds_alternative<core::StoreCallError::NoRoute>(store->error.value) ||
                              std::holds_alternative<core::StoreCallError::ProtocolUnsupported>(store->error.value));
}

// Only a time-out keeps its own kind among the store errors; the others become `Failed` with their
// text.
NodeCallError mapped(const P2pFailure& failure) {
  return std::visit(
      Overloaded{
          [](const P2pFailure::NoForm&) { return NodeCallError{NodeCallError::Failed{"la petición no tiene forma P2P"}}; },
          [](const P2pFailure::Store& store) {
            if (std::holds_alternative<core::StoreCallError::Timeout>(store.error.value)) {
              return NodeCallError{NodeCallError::Timeout{}};
            }
            return NodeCallError{NodeCallError::Failed{store.error.text()}};
          },
          [](const P2pFailure::Refused& refused) {
            return NodeCallError{NodeCallError::Failed{"el nodo la rechaza (" + refusal_name(refused.refusal) + ")"}};
          },
          [](const P2pFailure::OutOfNorm&) { return NodeCallError{NodeCallError::BadAnswer{}}; },
      },
      failure.value);
}

// Writes "inbox" as the integer 1 or 0, a form the health reader also takes from an HTTP answer,
// so a probe reads the same by either road.
NodeResponse liveness_response(const wire::HelloReply& hello) {
  const auto body = nlohmann::json{{"inbox", hello.inbox ? 1 : 0}, {"status", "ok"}}.dump();
  return NodeResponse{200, {}, to_bytes(body)};
}

NodeResponse answer_response(const wire::Answer& answer, const wire::StoreOp& asked) {
  auto shaped = wire::store_answer_to_json(answer, asked);
  return NodeResponse{shaped.status, std::move(shaped.headers), std::move(shaped.body)};
}

// The match is exact: "/health?x=1" is no probe and is handled as an ordinary store exchange.
bool is_health_probe(const NodeRequest& request) {
  return request.method == NodeMethod::Get && request.path == "/health";
}

// Takes its arguments by value because the coroutine still uses them after it has been suspended.
p2p::Task<P2pResult> store_leg(NodeTransport transport, core::PeerNodePath path, NodeRequest request) {
  std::optional<wire::StoreOp> op;
  if (is_health_probe(request)) {
    op = wire::Hello{};
  } else {
    op = wire::store_exchange(node_method_text(request.method), request.path, request.headers, request.body);
  }
  if (!op) co_return tl::unexpected(P2pFailure{P2pFailure::NoForm{}});
  // `op` is not moved away here, since `answer_response` needs it to shape the reply.
  auto calling = transport.store(*op, core::StoreNode{path.peer, path.addresses}, store_leg_deadline(request));
  auto reply = co_await std::move(calling);
  if (!reply) co_return tl::unexpected(P2pFailure{P2pFailure::Store{std::move(reply.error())}});
  // Each reply kind is accepted only for the question it belongs to; a mismatch falls through to
  // `OutOfNorm`.
  if (const auto* hello = std::get_if<wire::HelloReply>(&*reply); hello && is_health_probe(request)) {
    co_return liveness_response(*hello);
  }
  if (const auto* answer = std::get_if<wire::Answer>(&*reply); answer && !is_health_probe(request)) {
    co_return answer_response(*answer, *op);
  }
  if (const auto* refused = std::get_if<wire::Refused>(&*reply)) co_return tl::unexpected(P2pFailure{P2pFailure::Refused{*refused}});
  co_return tl::unexpected(P2pFailure{P2pFailure::OutOfNorm{}});
}

/// The wait a 429 asks for: its "retry-after" seconds, 0 read as 1, none or unreadable as 2.
p2p::Duration throttle_wait(const NodeResponse& response) {
  const auto outcome = classify_inbox_http_status(response);
  const auto* limited = std::get_if<NodeHttpOutcome::RateLimited>(&outcome.value);
  const std::uint64_t seconds = limited ? limited->retry_after_secs : 2;
  return std::chrono::seconds(std::max<std::uint64_t>(seconds, 1));
}

/// The request's path up to its query.
std::string_view route_of(const NodeRequest& request) {
  // Without a "?" `find` gives `npos`, and `substr` then returns the whole path.
  return std::string_view(request.path).substr(0, request.path.find('?'));
}

}  // namespace

std::function<p2p::BoxFuture<core::StoreCallResult>(wire::StoreOp, core::StoreNode, p2p::Duration)> store_client_leg(
    std::shared_ptr<core::StoreClientRegistry> registry, std::shared_ptr<p2p::TimerSource> timers) {
  return [registry = std::move(registry), timers = std::move(timers)](wire::StoreOp op, core::StoreNode node,
                                                                      p2p::Duration deadline) {
    // Only `op` and `node` are moved; the captured pointers must remain for the next call of the
    // same function.
    return p2p::boxed(core::store_client_call(std::move(op), deadline, registry, std::move(node), timers));
  };
}

p2p::Duration store_leg_deadline(const NodeRequest& request) {
  // The request's own time-out wins even for an index read: 5 s gives 15 s, not 40 s.
  if (request.timeout) return *request.timeout + 10s;
  const bool index_read = request.method == NodeMethod::Get && request.path.starts_with("/index/");
  return index_read ? 40s : 20s;
}

p2p::Task<NodeCallResult> call_node(NodeTransport transport, std::string node, NodeRequest request) {
  std::optional<core::PeerNodePath> path;
  // Both the directory and the store function are needed. If either is missing, or the directory
  // finds no peer for the name, the name itself serves as the HTTP base URL.
  if (transport.directory && transport.store) path = transport.directory->peer_id_from_multiaddr(node);
  if (!path) {
    auto asking = transport.http(node, std::move(request));
    co_return co_await std::move(asking);
  }
  // Hands over a copy of `request`, because the HTTP fallback below may still have to send it.
  auto leg = store_leg(transport, *path, request);
  auto answered = co_await std::move(leg);
  if (answered) co_return std::move(*answered);
  // Only failures that say nothing about the node's answer may take the other road.
  if (!http_may_cure(answered.error()) || !path->url) co_return tl::unexpected(mapped(answered.error()));
  spdlog::debug("[PCHAT] {} sin P2P ({}): por HTTP", node, cured_failure_name(answered.error()));
  // Uses the URL known for the peer, as `node` is a peer name here and no base URL.
  auto asking = transport.http(*path->url, std::move(request));
  co_return co_await std::move(asking);
}

bool is_paced_request(const NodeRequest& request) {
  if (request.method != NodeMethod::Put) return false;
  // The query is cut off first, or it would hide the "/delivery" ending: a PUT of
  // "/inbox/a/delivery?x=1" is paced.
  const auto route = route_of(request);
  return route.starts_with("/index/") || (route.size() >= 9 && route.starts_with("/inbox/") && route.ends_with("/delivery"));
}

p2p::Task<NodeCallResult> paced_node_call(NodeTransport transport, std::string node, NodeRequestBuilder build,
                                          std::shared_ptr<NodePacer> pacer, RetryPolicy policy) {
  for (std::uint64_t attempt = 0;; ++attempt) {
    auto request = build();
    const bool paced = pacer && is_paced_request(request);
    // Asks again after each sleep, since another caller may have taken the token meanwhile.
    while (paced) {
      const auto wait = pacer->acquire(node);
      if (!wait) break;
      // The floor of 1 ms keeps a wait rounded down to zero from turning this into a busy loop.
      auto pause = transport.timers->sleep(std::max<p2p::Duration>(*wait, 1ms));
      co_await std::move(pause);
    }
    auto calling = call_node(transport, node, std::move(request));
    auto answer = co_await std::move(calling);
    // A call without an answer is not repeated and leaves the pacer's slowdown as it was.
    if (!answer) co_return answer;
    if (answer->status != 429) {
      // Anything but a 429 counts as success for pacing, even a 500: the node answered without
      // throttling.
      if (paced) pacer->note_success(node);
      co_return answer;
    }
    const auto wait = throttle_wait(*answer);
    // Noted before the decision to give up, so that other callers sharing the pacer hold back from
    // this node too.
    if (paced) pacer->note_throttled(node, wait);
    // With two repeats, attempts 0 and 1 may go on and attempt 2 returns its 429, three calls in
    // all. A wait of 120 s against a limit of 90 s returns at once.
    if (attempt >= policy.max_retries || wait > policy.max_wait) co_return answer;
    if (!paced) {
      // A paced request's wait is the pacer's back-off, met at the top of the next attempt.
      auto pause = transport.timers->sleep(wait);
      co_await std::move(pause);
    }
  }
}

p2p::Task<tl::expected<bool, NodeCallError>> node_health_probe(NodeTransport transport, std::string node) {
  auto calling = call_node(transport, std::move(node), NodeRequest{NodeMethod::Get, "/health", {}, {}, std::nullopt});
  auto answer = co_await std::move(calling);
  // Only a call without an answer is an error; a 500 is an answer and gives false.
  if (!answer) co_return tl::unexpected(answer.error());
  co_return health_answer_offers_inbox(*answer);
}

}  // namespace corvetail::app::pchat
