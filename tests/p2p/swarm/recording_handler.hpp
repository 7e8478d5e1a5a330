#pragma once
// A connection handler for tests: offers one protocol name under a chosen time-out, yields
// the events queued on it, and writes everything it receives into a shared log as
// "<name> <what>".
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "p2p/core/ready_upgrade.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p::testing {

using Log = std::shared_ptr<std::vector<std::string>>;

class RecordingHandler {
 public:
  using FromBehaviour = std::string;
  using ToBehaviour = std::string;
  using InboundProtocol = ReadyUpgrade;
  using InboundOpenInfo = int;
  using OutboundProtocol = ReadyUpgrade;
  using OutboundOpenInfo = int;
  using HandlerEventT = HandlerEventOf<RecordingHandler>;

  /// Offers and requests `protocol`, "/<name>" unless given.
  RecordingHandler(std::string name, Log log, Duration timeout = kDefaultStreamTimeout, std::string protocol = {})
      : name_(std::move(name)), log_(std::move(log)), timeout_(timeout),
        protocol_(protocol.empty() ? "/" + name_ : std::move(protocol)) {}

  /// Queues an event for poll.
  void queue(HandlerEventT event) { events_.push_back(std::move(event)); }
  void notify(std::string event) { queue(typename HandlerEventT::Notify{std::move(event)}); }
  void request_outbound(int info) {
    queue(typename HandlerEventT::OutboundStreamRequest{{ReadyUpgrade{protocol_}, info}});
  }
  void set_keep_alive(bool keep_alive) { keep_alive_ = keep_alive; }

  ProtocolOffer<ReadyUpgrade, int> listen_protocol() { return {ReadyUpgrade{protocol_}, 0, timeout_}; }
  bool connection_keep_alive() const { return keep_alive_; }
  Poll<HandlerEventT> poll(Context&) {
    if (events_.empty()) return pending;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  Poll<std::optional<std::string>> poll_close(Context&) { return std::optional<std::string>(); }
  /// The command "open N" asks for an outbound stream with info N; every command is logged.
  void on_behaviour_event(std::string command) {
    write("command " + command);
    if (command.rfind("open ", 0) == 0) request_outbound(std::stoi(command.substr(5)));
  }
  void on_connection_event(ConnectionEventOf<RecordingHandler> event) {
    std::visit([this](auto& e) { record(e); }, event.value);
  }

 private:
  using Event = ConnectionEventOf<RecordingHandler>;
  void write(const std::string& text) { log_->push_back(name_ + " " + text); }
  void record(Event::InboundNegotiated& e) {
    write("inbound " + std::to_string(e.info));
    streams_.push_back(std::move(e.output));
  }
  void record(Event::OutboundNegotiated& e) {
    write("outbound " + std::to_string(e.info));
    streams_.push_back(std::move(e.output));
  }
  void record(const Event::AddressChange& e) { write("address " + e.new_address.to_string()); }
  void record(const Event::OutboundUpgradeError& e) {
    write("outbound-error " + std::to_string(e.info) + " " + std::to_string(static_cast<int>(e.error.kind())));
  }
  void record(const Event::InboundUpgradeError& e) { write("inbound-error " + std::to_string(e.info)); }
  void record(const Event::LocalProtocolsChange&) { write("local-change"); }
  void record(const Event::RemoteProtocolsChange&) { write("remote-change"); }

  std::string name_;
  Log log_;
  Duration timeout_;
  std::string protocol_;
  bool keep_alive_ = false;
  std::deque<HandlerEventT> events_;
  std::vector<std::unique_ptr<Negotiated>> streams_;  // negotiated streams stay open
};

}  // namespace corvetail::p2p::testing
