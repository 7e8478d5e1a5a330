/*
 * Lets a test steer a swarm and watch what it does. Commands pushed by the test come out of poll
 * in the order they went in, and each connection callback writes an "ask:" line before it decides
 * anything. The handlers made here receive the same log pointer, so their lines can be read in
 * sequence with the behaviour's own. When limits are set, a refusal from them becomes the
 * callback's ConnectionDenied, and swarm events reach them right after being logged.
 */
#pragma once
// A behaviour for swarm tests: optional connection limits, a script of commands, addresses to
// propose for dials, and a log of the notifications it was told ("notify:<kind>").
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/limits.hpp"
#include "recording_handler.hpp"

namespace corvetail::p2p::testing {

class TestBehaviour {
 public:
  using Handler = RecordingHandler;
  using ToSwarmEvent = std::string;
  using Command = ToSwarm<std::string, std::string>;

  explicit TestBehaviour(std::string name, std::optional<ConnectionLimitsConfig> limits = std::nullopt)
      : name_(std::move(name)) {
    // Without a config limits_ stays empty, and all four connection callbacks accept whatever they
    // are asked.
    if (limits) limits_.emplace(*limits);
  }

  /// Notifications in order, as "notify:<kind>"; handler logs as "<handler> <what>".
  Log log = std::make_shared<std::vector<std::string>>();
  std::vector<std::string> handler_events;
  std::vector<Multiaddr> proposed_addresses;
  // Useful when several behaviours write to one log: a behaviour named "a" then logs "notify:a
  // DialFailure" instead of "notify:DialFailure".
  bool notify_with_name = false;  // "notify:<name> <kind>"
  std::optional<std::size_t> last_other_established;
  std::optional<ConnectionId> last_dial_failure;

  // Only queues the command and wakes nothing, so a swarm that already got pending from poll sees
  // it at its next poll.
  void push(Command command) { commands_.push_back(std::move(command)); }
  std::size_t queued() const { return commands_.size(); }

  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId id, const Multiaddr&,
                                                                         const Multiaddr& send_back_addr) {
    log->push_back("ask:" + name_ + " pending inbound");
    if (limits_) {
      if (auto refused = limits_->handle_pending_inbound_connection(id, send_back_addr)) {
        return tl::unexpected(refused->into_denied());
      }
    }
    return {};
  }
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId id, const std::optional<PeerId>&, std::span<const Multiaddr>, Endpoint) {
    // Logged before the limits are consulted, so a refused dial still leaves its "ask:" line.
    log->push_back("ask:" + name_ + " pending outbound");
    if (limits_) {
      if (auto refused = limits_->handle_pending_outbound_connection(id)) return tl::unexpected(refused->into_denied());
    }
    // Returned as a copy, so the same addresses are proposed again for every later dial until the
    // test changes them.
    return proposed_addresses;
  }
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId id, const PeerId& peer,
                                                                                const Multiaddr&, const Multiaddr&) {
    log->push_back("ask:" + name_ + " established inbound");
    if (limits_) {
      if (auto refused = limits_->handle_established_inbound_connection(id, peer)) {
        return tl::unexpected(refused->into_denied());
      }
    }
    return handler(id);
  }
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId id, const PeerId& peer,
                                                                                 const Multiaddr&, Endpoint, PortUse) {
    log->push_back("ask:" + name_ + " established outbound");
    if (limits_) {
      if (auto refused = limits_->handle_established_outbound_connection(id, peer)) {
        return tl::unexpected(refused->into_denied());
      }
    }
    return handler(id);
  }
  void on_swarm_event(const FromSwarm& event) {
    // Indexed by the position of the event's alternative, so order and length must match those in
    // FromSwarm. Index 3, for example, logs as "notify:DialFailure".
    static constexpr const char* kNames[] = {
        "ConnectionEstablished", "ConnectionClosed", "AddressChange",        "DialFailure",
        "ListenFailure",         "NewListener",      "NewListenAddr",        "ExpiredListenAddr",
        "ListenerError",         "ListenerClosed",   "ExternalAddrCandidate", "ExternalAddrConfirmed",
        "ExternalAddrExpired",   "PeerExternalAddr"};
    log->push_back(std::string("notify:") + (notify_with_name ? name_ + " " : "") + kNames[event.value.index()]);
    if (const auto* e = event.get<FromSwarm::ConnectionEstablished>()) last_other_established = e->other_established;
    if (const auto* e = event.get<FromSwarm::DialFailure>()) last_dial_failure = e->connection_id;
    if (limits_) limits_->on_swarm_event(event);
  }
  void on_connection_handler_event(const PeerId&, ConnectionId, std::string event) {
    handler_events.push_back(name_ + " " + std::move(event));
  }
  Poll<Command> poll(Context&) {
    if (commands_.empty()) return pending;
    Command command = std::move(commands_.front());
    commands_.pop_front();
    return command;
  }

 private:
  Handler handler(ConnectionId id) {
    // The id is part of the handler's name, so connection 7 of behaviour "a" shows up as "a#7" and
    // connections can be told apart in the log.
    Handler handler(name_ + "#" + std::to_string(id.value), log, kDefaultStreamTimeout, "/test/1.0.0");
    handler.set_keep_alive(true);
    return handler;
  }

  std::string name_;
  std::optional<ConnectionLimits> limits_;
  std::deque<Command> commands_;
};

// A signature that drifts from the concept fails here, not deep inside a swarm template.
static_assert(NetworkBehaviour<TestBehaviour>);

}  // namespace corvetail::p2p::testing
