#pragma once
// dcutr::Behaviour: upgrades relayed connections to direct ones. Every relayed connection gets
// a hole-punching handler; when its exchange yields the remote's addresses the behaviour dials
// them: the side that dialed through the relay as an ordinary dialer at once, the side that
// accepted the relayed connection in the listener role (so the two crossing dials agree on
// roles) and with up to three attempts per relayed connection. Each attempt's outcome is
// reported as an Event. Own candidate addresses come from the swarm's external address
// candidates: the 20 most recent, none relayed, each ending in the own peer id.
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "p2p/protocols/dcutr/relayed_handler.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/combinator_either_handler.hpp"
#include "p2p/swarm/combinator_null_handler.hpp"

namespace corvetail::p2p::dcutr {

inline constexpr std::size_t kMaxCandidates = 20;

struct Error {
  enum class Kind { AttemptsExceeded, InboundError, OutboundError };
  Kind kind;
  std::optional<HolePunchError> error;  // with InboundError and OutboundError
  /// The case's name: "AttemptsExceeded", "InboundError", "OutboundError".
  std::string kind_name() const;
};

struct Event {
  PeerId remote_peer_id;
  tl::expected<ConnectionId, Error> result;  // the new direct connection
  /// "Event { remote_peer_id: …, result: Ok(ConnectionId(7)) }" and the like.
  std::string to_string() const;
};

/// Direct connections get the null handler.
using ConnectionHandler = EitherHandler<relayed::Handler, NullHandler>;

class Behaviour {
 public:
  using Handler = ConnectionHandler;
  using ToSwarmEvent = Event;
  using Action = ToSwarm<Event, ConnectionHandler::FromBehaviour>;

  Behaviour(PeerId local_peer_id, std::shared_ptr<TimerSource> timers);

  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                         const Multiaddr&) {
    return {};
  }
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId, const std::optional<PeerId>&, std::span<const Multiaddr>, Endpoint) {
    return std::vector<Multiaddr>{};
  }
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId connection,
                                                                                const PeerId& peer,
                                                                                const Multiaddr& local_addr,
                                                                                const Multiaddr& remote_addr);
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId connection,
                                                                                 const PeerId& peer,
                                                                                 const Multiaddr& address,
                                                                                 Endpoint role_override, PortUse);
  void on_swarm_event(const FromSwarm& event);
  void on_connection_handler_event(const PeerId& peer, ConnectionId connection, Handler::ToBehaviour event);
  Poll<ToSwarmOf<Behaviour>> poll(Context& cx);

  /// Own candidates, most recent first.
  std::vector<Multiaddr> candidates() const { return {candidates_.begin(), candidates_.end()}; }

 private:
  void add_candidate(const Multiaddr& address);
  void track_direct(const PeerId& peer, ConnectionId connection);
  void on_closed(const PeerId& peer, ConnectionId connection, const ConnectionEndpoint& endpoint);
  void on_dial_failure(const std::optional<PeerId>& peer, ConnectionId connection);
  void dial(const PeerId& peer, ConnectionId relayed, std::vector<Multiaddr> addresses, Endpoint role);
  void queue(Action action);

  PeerId local_peer_id_;
  std::shared_ptr<TimerSource> timers_;
  std::deque<Action> queued_events_;
  std::map<PeerId, std::set<ConnectionId>> direct_connections_;
  std::deque<Multiaddr> candidates_;  // most recent first, at most kMaxCandidates
  std::map<ConnectionId, ConnectionId> direct_to_relayed_connections_;
  std::map<std::pair<ConnectionId, PeerId>, std::uint8_t> outgoing_direct_connection_attempts_;
  WakerSlot waker_;
};

}  // namespace corvetail::p2p::dcutr
