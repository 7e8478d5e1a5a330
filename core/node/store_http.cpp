/*
 * Turns an HTTP request into a store operation in two steps and a store reply back into an HTTP
 * response. The head step settles the route and the body size before the body is read; the
 * operation step repeats the route lookup, since nothing is kept between the two calls. Both treat
 * the health path apart, ahead of the route table.
 */
#include "core/node/store_http.hpp"

#include <nlohmann/json.hpp>

#include "p2p/util/overloaded.hpp"

namespace corvetail::core::store_wire {

namespace {

HttpShapedAnswer no_route() { return HttpShapedAnswer{404, {}, {}}; }

HttpShapedAnswer refusal(std::uint16_t status, std::string_view error) {
  const std::string body = nlohmann::json{{"error", error}}.dump();
  return HttpShapedAnswer{status, {}, Bytes(body.begin(), body.end())};
}

bool is_health(std::string_view method, std::string_view target) {
  // The target must match whole: "/health?x=1" is not the health request and goes on to the route
  // table.
  return same_header_name(method, "GET") && target == kHealthPath;
}

bool is_credential_header(const Header& header) {
  constexpr std::string_view kPrefix = "x-pc-";
  return header.first.size() >= kPrefix.size() && same_header_name(header.first.substr(0, kPrefix.size()), kPrefix);
}

/// The headers that belong to the request form; the others (Host, Content-Length…) do not.
Headers credential_headers(const Headers& headers) {
  Headers credential;
  for (const auto& header : headers) {
    // Order and repeats are kept, so a credential header sent twice reaches the reader twice.
    if (is_credential_header(header)) credential.push_back(header);
  }
  return credential;
}

}  // namespace

std::variant<std::size_t, HttpShapedAnswer> store_http_head(std::string_view method, std::string_view target,
                                                            std::optional<std::size_t> declared_length) {
  // Stays 0 for the health request, so a declared length of 1 there gets 413.
  std::size_t body_max = 0;
  if (!is_health(method, target)) {
    const auto route = store_route(method, target);
    if (!route) return no_route();
    body_max = store_route_body_max(*route);
  }
  // Comes after the route lookup: an unknown path without a length gets 404, not 411.
  if (!declared_length) return refusal(411, "length_required");
  if (*declared_length > body_max) return refusal(413, "too_large");
  return *declared_length;
}

std::optional<OwnerAuth> store_http_credential(const Headers& headers) {
  return auth_from_headers(credential_headers(headers));
}

std::variant<StoreOp, HttpShapedAnswer> store_http_operation(std::string_view method, std::string_view target,
                                                             const Headers& headers, ByteView body) {
  const Headers credential = credential_headers(headers);
  if (is_health(method, target)) {
    if (!credential.empty() || !body.empty()) return refusal(400, "bad_request");
    return StoreOp(Hello{});
  }
  const auto route = store_route(method, target);
  if (!route) return no_route();
  if (auto op = store_exchange(method, target, credential, body)) return std::move(*op);
  // Reached only once the exchange has failed, to choose the status: a credential that reads
  // beside a malformed body falls through to 400.
  if (store_route_signed(*route) && !auth_from_headers(credential)) return refusal(401, "bad_signature");
  return refusal(400, "bad_request");
}

// The generic last handler takes the reply kinds not named before it, such as Pushed, and gives
// them the empty 404.
HttpShapedAnswer store_http_answer(const StoreReply& reply, const StoreOp& op, std::string_view peer_id) {
  return std::visit(
      Overloaded{
          [&](const Answer& answer) { return store_answer_to_json(answer, op); },
          [&](const HelloReply& hello) {
            const std::string body =
                nlohmann::json{{"inbox", hello.inbox}, {"peer_id", peer_id}, {"status", "ok"}, {"store", 1}}.dump();
            return HttpShapedAnswer{200, {}, Bytes(body.begin(), body.end())};
          },
          [&](const Refused& refused) {
            // Only these two reasons give 503; any other looks the same to the client as an
            // unknown route.
            const bool transient = refused.reason == RefuseReason::Busy || refused.reason == RefuseReason::Internal;
            return transient ? refusal(503, "internal") : no_route();
          },
          [&](const auto&) { return no_route(); },
      },
      reply);
}

}  // namespace corvetail::core::store_wire
