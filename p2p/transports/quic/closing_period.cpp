/*
 * Keeps closes in two containers that share each entry: a map by connection id for lookup and a
 * queue in order of closing for expiry. There is no timer here; old entries go whenever a close is
 * added or an id is looked up.
 */
#include "p2p/transports/quic/closing_period.hpp"

#include <sys/socket.h>

#include <bit>
#include <chrono>

#include "p2p/transports/quic/connection_core.hpp"

namespace corvetail::p2p::quic {
namespace {

void forget_close(EndpointCore& endpoint, const ClosedConnection& closed) {
  for (const auto& id : closed.ids) endpoint.closed_by_id.erase(id);
}

void forget_closes_over(EndpointCore& endpoint, Instant now) {
  auto& kept = endpoint.closed_in_order;
  // Each close is kept for the same idle timeout, so the front expires first and the loop can stop
  // there.
  while (!kept.empty() && (kept.front()->until <= now || kept.size() > kMaxConnectionsPerEndpoint)) {
    // The ids go first, while the queue's front still holds the entry they are read from.
    forget_close(endpoint, *kept.front());
    kept.pop_front();
  }
}

}  // namespace

void keep_close(EndpointCore& endpoint, const ConnectionCore& connection, const std::uint8_t* close, std::size_t size) {
  const Instant now = endpoint.timers->now();
  auto closed = std::make_shared<ClosedConnection>();
  closed->packet.assign(close, close + size);
  closed->remote = connection.remote;
  closed->remote_length = connection.remote_length;
  closed->until = now + std::chrono::milliseconds(endpoint.settings->max_idle_timeout_ms);
  closed->ids = connection.connection_ids;
  for (const auto& id : closed->ids) endpoint.closed_by_id[id] = closed;
  endpoint.closed_in_order.push_back(std::move(closed));
  forget_closes_over(endpoint, now);
}

bool answer_closed_connection(EndpointCore& endpoint, const std::string& id) {
  forget_closes_over(endpoint, endpoint.timers->now());
  auto found = endpoint.closed_by_id.find(id);
  if (found == endpoint.closed_by_id.end()) return false;
  ClosedConnection& closed = *found->second;
  // A power of two has a single bit set: the 4th packet is answered, the 5th to 7th are not.
  if (std::has_single_bit(++closed.heard)) {
    ::sendto(endpoint.socket.fd(), closed.packet.data(), closed.packet.size(), 0,
             reinterpret_cast<const sockaddr*>(&closed.remote), closed.remote_length);
  }
  // True even when no answer was sent, since the id was still recognised.
  return true;
}

}  // namespace corvetail::p2p::quic
