/*
 * Delivers one envelope to one target and reduces every result to a bool that tells the caller
 * whether to stop trying. The registry picks the route: a target it resolves to a peer goes
 * through the store client, and one it does not resolve is used as a base URL. HTTP is also the
 * second route after certain store call failures, provided the registry gave a URL.
 */
#include "app/roles/nerve_push.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/store_reply_text.hpp"
#include "app/runtime/http_get.hpp"

namespace corvetail::app {
namespace {

namespace wire = core::store_wire;

/// The failures that say nothing about what the node would answer: HTTP may still reach it.
bool nerve_http_may_cure(const core::StoreCallError& error) {
  return std::holds_alternative<core::StoreCallError::NoRoute>(error.value) ||
         std::holds_alternative<core::StoreCallError::ProtocolUnsupported>(error.value);
}

bool nerve_push_outcome(const std::string& target, const wire::Pushed& pushed) {
  switch (pushed.outcome) {
    case wire::PushOutcome::Stored:
    // A copy the node already had counts as delivered, so repeating a push whose answer was lost
    // still ends in true.
    case wire::PushOutcome::AlreadyHad: return true;
    case wire::PushOutcome::NotArchived:
      spdlog::debug("[NERVE-PUSH] {} no archiva ese grupo (aún)", target);
      return false;
    case wire::PushOutcome::Rejected:
      // Asking again would only be refused again: the outbox counts it like a delivery.
      spdlog::warn("[NERVE-PUSH] {} lo rechaza para siempre: {}", target, pushed.reason);
      return true;
  }
  return false;
}

}  // namespace

p2p::Task<bool> push_to_nerve(NervePushRoutes routes, std::string target, Bytes envelope) {
  std::optional<core::PeerNodePath> path;
  if (routes.registry) path = routes.registry->peer_id_from_multiaddr(target);
  if (!path) {
    auto posting = http_push_to_nerve(std::move(target), std::move(envelope));
    co_return co_await std::move(posting);
  }
  // The envelope is copied into the request, not moved, because the HTTP fallback below may still
  // have to send it.
  auto calling = core::store_client_call(wire::Push{envelope}, kNerveStorePushLimit, routes.store_clients,
                                         core::StoreNode{path->peer, path->addresses}, routes.timers);
  auto reply = co_await std::move(calling);
  if (reply) {
    // A reply of another kind proves no delivery, so the result is false and the push stays open.
    if (const auto* pushed = std::get_if<wire::Pushed>(&*reply)) co_return nerve_push_outcome(target, *pushed);
    spdlog::debug("[NERVE-PUSH] {} contestó fuera de la norma: {}", target, downloads::store_reply_text(*reply));
    co_return false;
  }
  // A call that ran out of time may have reached the node: it is not sent a second time.
  if (!nerve_http_may_cure(reply.error()) || !path->url) {
    spdlog::debug("[NERVE-PUSH] {} por P2P: {}", target, reply.error().text());
    co_return false;
  }
  spdlog::debug("[NERVE-PUSH] {} sin P2P ({}): por HTTP", target, reply.error().text());
  auto posting = http_push_to_nerve(*path->url, std::move(envelope));
  co_return co_await std::move(posting);
}

p2p::BoxFuture<bool> http_push_to_nerve(std::string base_url, Bytes envelope) {
  // Trailing slashes are cut from a copy: "host//" leads to "host/push-message". The original text
  // is kept for the log lines.
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  HttpGetOptions options;
  options.timeout = kNerveHttpPushLimit;
  options.post_body = std::string(envelope.begin(), envelope.end());
  return p2p::map_future(http_get(base + "/push-message", std::move(options)),
                         [base_url = std::move(base_url)](Result<HttpAnswer> answer) {
                           if (!answer) {
                             spdlog::debug("[NERVE-PUSH] Failed to push to {}: {}", base_url, answer.error().message);
                             return false;
                           }
                           // Integer division: 200 to 299 give 2, while 302 gives 3 and 404 gives
                           // 4. A refusal by status is therefore retryable here, unlike Rejected
                           // over the store protocol.
                           if (answer->status / 100 == 2) return true;
                           spdlog::debug("[NERVE-PUSH] {} returned {}", base_url, answer->status);
                           return false;
                         });
}

}  // namespace corvetail::app
