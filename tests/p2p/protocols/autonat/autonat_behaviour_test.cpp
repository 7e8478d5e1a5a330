// The reachability behaviour driven by hand: swarm events and handler reports go in, its
// commands come out of poll, and time moves only when the test says so.
#include "p2p/protocols/autonat/autonat_behaviour.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::autonat {
namespace {

using namespace std::chrono_literals;
using Command = Behaviour::Command;
using Exchange = request_response::ExchangeEvent<DialRequest, DialResponse>;

class AutonatBehaviourTest : public ::testing::Test {
 protected:
  Behaviour& make(Config config = {}) {
    behaviour.emplace(local, config, timers);
    return *behaviour;
  }

  // A connection this node dialled to `peer` at `remote`, known to the behaviour and its instance.
  ConnectionId dial_connected(const PeerId& peer, const Multiaddr& remote) {
    const ConnectionId id = ConnectionId::next();
    EXPECT_TRUE(behaviour->handle_established_outbound_connection(id, peer, remote, Endpoint::Dialer, PortUse::Reuse));
    const ConnectionEndpoint endpoint(ConnectedPoint::Dialer{remote, Endpoint::Dialer, PortUse::Reuse});
    behaviour->on_swarm_event(FromSwarm::ConnectionEstablished{peer, id, endpoint, {}, 0});
    return id;
  }
  void listen_on(const Multiaddr& address) {
    behaviour->on_swarm_event(FromSwarm::NewListenAddr{ListenerId::next(), address});
  }

  std::vector<Command> drain() {
    std::vector<Command> out;
    for (auto polled = behaviour->poll(cx); polled.is_ready(); polled = behaviour->poll(cx)) out.push_back(polled.take());
    return out;
  }
  static std::vector<OutboundProbeEvent> outbound(const std::vector<Command>& commands) {
    std::vector<OutboundProbeEvent> out;
    for (auto& command : commands) {
      if (const auto* generated = std::get_if<Command::GenerateEvent>(&command.value)) {
        if (const auto* e = std::get_if<OutboundProbeEvent>(&generated->event.value)) out.push_back(*e);
      }
    }
    return out;
  }
  // The request id of the one dial request handed to a handler.
  static request_response::OutboundRequestId sent_request(const std::vector<Command>& commands) {
    for (const auto& command : commands) {
      if (auto* notify = std::get_if<Command::NotifyHandler>(&command.value)) return notify->event.request_id;
    }
    ADD_FAILURE() << "no dial request was sent";
    return {};
  }
  // Lets the first probe run (boot delay) and answers it with `response`.
  std::vector<Command> probe_answered(const PeerId& server, ConnectionId connection, DialResponse response) {
    timers->advance(10s);
    auto sent = drain();
    behaviour->on_connection_handler_event(server, connection,
                                           Exchange{Exchange::ResponseReceived{sent_request(sent), std::move(response)}});
    return drain();
  }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  CountingWaker waker;
  Context cx = waker.context();
  PeerId local = PeerId::random();
  PeerId server = PeerId::random();
  std::optional<Behaviour> behaviour;
};

TEST_F(AutonatBehaviourTest, OnlyPeersConnectedFromAGlobalAddressServeProbes) {
  struct ServerCase {
    const char* name;
    std::string remote;
    bool only_global_ips;
    bool chosen;
  };
  const std::string relay = "/ip4/5.6.7.8/tcp/1/p2p/" + PeerId::random().to_base58() + "/p2p-circuit";
  const ServerCase cases[] = {
      {"a global address", "/ip4/5.6.7.8/tcp/4001", true, true},
      {"a LAN address", "/ip4/192.168.1.20/tcp/4001", true, false},
      {"a LAN address when every IP counts", "/ip4/192.168.1.20/tcp/4001", false, true},
      {"a relayed connection", relay, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.only_global_ips = c.only_global_ips;
    make(config);
    dial_connected(server, addr(c.remote));
    listen_on(addr("/ip4/10.0.0.5/tcp/4001"));
    EXPECT_TRUE(outbound(drain()).empty()) << "no probe before the boot delay";
    timers->advance(10s);
    auto commands = drain();
    auto events = outbound(commands);
    ASSERT_EQ(events.size(), 1u);
    if (c.chosen) {
      auto* request = std::get_if<OutboundProbeEvent::Request>(&events[0].value);
      ASSERT_TRUE(request);
      EXPECT_EQ(request->peer, server);
      EXPECT_EQ(request->addresses, std::vector<Multiaddr>{addr("/ip4/10.0.0.5/tcp/4001")});
    } else {
      auto* error = std::get_if<OutboundProbeEvent::Error>(&events[0].value);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->error.debug(), "NoServer");
      EXPECT_FALSE(error->peer);
    }
  }
}

TEST_F(AutonatBehaviourTest, WithoutAddressesEveryProbeEndsWithNoAddressesAndIsRetried) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict: the swarm's candidates are ignored" : "nothing to probe");
    Config config;
    config.strict_probing = strict;
    make(config);
    dial_connected(server, addr("/ip4/5.6.7.8/tcp/4001"));
    if (strict) behaviour->on_swarm_event(FromSwarm::ExternalAddrCandidate{addr("/ip4/9.9.9.9/tcp/4001")});
    for (Duration wait : {Duration(10s), Duration(30s)}) {
      timers->advance(wait - 1ms);
      EXPECT_TRUE(drain().empty());
      timers->advance(1ms);
      auto commands = drain();
      auto events = outbound(commands);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(std::get<OutboundProbeEvent::Error>(events[0].value).error.debug(), "NoAddresses");
    }
    EXPECT_EQ(behaviour->nat_status(), NatStatus::unknown());
  }
}

TEST_F(AutonatBehaviourTest, AServerIsNotAskedAgainWithinNinetySeconds) {
  make();
  const ConnectionId connection = dial_connected(server, addr("/ip4/5.6.7.8/tcp/4001"));
  listen_on(addr("/ip4/10.0.0.5/tcp/4001"));
  (void)probe_answered(server, connection, DialResponse{tl::unexpected(ProbeResponseError::DialRefused), "no"});
  auto kind = [](const std::vector<Command>& commands) {
    auto events = outbound(commands);
    if (events.size() != 1) return std::string("events: ") + std::to_string(events.size());
    if (std::holds_alternative<OutboundProbeEvent::Request>(events[0].value)) return std::string("Request");
    return std::get<OutboundProbeEvent::Error>(events[0].value).error.debug();
  };
  timers->advance(30s);  // t = 40 s
  EXPECT_EQ(kind(drain()), "NoServer");
  timers->advance(30s);  // t = 70 s
  EXPECT_EQ(kind(drain()), "NoServer");
  timers->advance(30s);  // t = 100 s: exactly 90 s after the request, still within the period
  EXPECT_EQ(kind(drain()), "NoServer");
  timers->advance(30s);  // t = 130 s
  EXPECT_EQ(kind(drain()), "Request");
}

TEST_F(AutonatBehaviourTest, APublicAnswerFromUnknownFlipsAndConfirmsTheAddress) {
  make();
  const ConnectionId connection = dial_connected(server, addr("/ip4/5.6.7.8/tcp/4001"));
  listen_on(addr("/ip4/10.0.0.5/tcp/4001"));
  const Multiaddr reached = addr("/ip4/1.2.3.4/tcp/4001/p2p/" + local.to_base58());
  auto commands = probe_answered(server, connection, DialResponse{reached, std::nullopt});

  ASSERT_EQ(commands.size(), 3u);
  auto& response = std::get<Command::GenerateEvent>(commands[0].value).event;
  auto* probe = std::get_if<OutboundProbeEvent>(&response.value);
  ASSERT_TRUE(probe);
  EXPECT_EQ(std::get<OutboundProbeEvent::Response>(probe->value).address, reached);
  auto& changed = std::get<StatusChanged>(std::get<Command::GenerateEvent>(commands[1].value).event.value);
  EXPECT_EQ(changed.old_status, NatStatus::unknown());
  EXPECT_EQ(changed.new_status, NatStatus::public_at(reached));
  EXPECT_EQ(std::get<Command::ExternalAddrConfirmed>(commands[2].value).address, reached);
  EXPECT_EQ(behaviour->nat_status(), NatStatus::public_at(reached));
  EXPECT_EQ(behaviour->confidence(), 0u);
}

TEST_F(AutonatBehaviourTest, ErrorAnswersCountAsPrivateOnlyWhenTheDialBackFailed) {
  struct AnswerCase {
    const char* name;
    ProbeResponseError error;
    NatStatus status_after;
  };
  const AnswerCase cases[] = {
      {"a failed dial-back is evidence of a NAT", ProbeResponseError::DialError, NatStatus::private_()},
      {"a refusal says nothing", ProbeResponseError::DialRefused, NatStatus::unknown()},
      {"a bad request says nothing", ProbeResponseError::BadRequest, NatStatus::unknown()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    const ConnectionId connection = dial_connected(server, addr("/ip4/5.6.7.8/tcp/4001"));
    listen_on(addr("/ip4/10.0.0.5/tcp/4001"));
    auto commands = probe_answered(server, connection, DialResponse{tl::unexpected(c.error), "why"});
    auto events = outbound(commands);
    ASSERT_EQ(events.size(), 1u);
    const auto& error = std::get<OutboundProbeEvent::Error>(events[0].value);
    EXPECT_EQ(error.peer, server);
    EXPECT_EQ(error.status_text, std::optional<std::string>("why"));
    EXPECT_EQ(behaviour->nat_status(), c.status_after);
    EXPECT_EQ(commands.size(), c.status_after == NatStatus::unknown() ? 1u : 2u) << "a StatusChanged only on a flip";
  }
}

TEST_F(AutonatBehaviourTest, AFailedExchangeProbesAgainAtOnce) {
  make();
  const PeerId other = PeerId::random();
  const std::map<PeerId, ConnectionId> connections{{server, dial_connected(server, addr("/ip4/5.6.7.8/tcp/4001"))},
                                                   {other, dial_connected(other, addr("/ip4/5.6.7.9/tcp/4001"))}};
  listen_on(addr("/ip4/10.0.0.5/tcp/4001"));
  timers->advance(10s);
  auto sent = drain();
  const auto id = sent_request(sent);
  const PeerId asked = std::get<OutboundProbeEvent::Request>(outbound(sent)[0].value).peer;
  behaviour->on_connection_handler_event(asked, connections.at(asked), Exchange{Exchange::OutboundTimedOut{id}});
  auto commands = drain();
  auto events = outbound(commands);
  ASSERT_EQ(events.size(), 2u) << "the failure, then the next probe without waiting";
  EXPECT_EQ(std::get<OutboundProbeEvent::Error>(events[0].value).error.debug(), "OutboundRequest(Timeout)");
  auto* next = std::get_if<OutboundProbeEvent::Request>(&events[1].value);
  ASSERT_TRUE(next);
  EXPECT_NE(next->peer, asked) << "the failed server stays throttled";
}

}  // namespace
}  // namespace corvetail::p2p::autonat
