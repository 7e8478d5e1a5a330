// Reachability probing between real swarms on 127.0.0.1. A server S dials its clients back:
// a client that listens is reached and concludes it is public; a client whose offered
// addresses do not answer concludes it is private. S keeps to its limits on the way.
#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "../../transports/tcp/io_loop.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/autonat/autonat_behaviour.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

namespace corvetail::p2p::autonat {
namespace {

using namespace std::chrono_literals;

// Loopback peers do not count as global, so every node here looks at every IP; probes run
// every 50 ms instead of every 30 s.
Config loopback_config() {
  Config config;
  config.only_global_ips = false;
  config.boot_delay = 0s;
  config.retry_interval = 50ms;
  return config;
}

struct AutonatNode {
  using Event = Swarm<Behaviour>::Event;

  AutonatNode(asio::io_context& io, Config config) {
    PnetKey key;
    key.bytes.fill(7);
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    auto timers = asio_timer_source(io);
    // Nothing but the probe runs here, so the connections stay open without an exchange, as the
    // node's other protocols keep them.
    SwarmConfig swarm_config = SwarmConfig::with_runtime_executor(io);
    swarm_config.idle_timeout = 1h;
    swarm = std::make_unique<Swarm<Behaviour>>(make_tcp_pipeline(io, timers, TcpPipelineConfig{key, *noise, yamux::Config{}}),
                                               Behaviour(id, config, timers), id, std::move(swarm_config));
  }
  void drain(Context& cx) {
    for (auto event = swarm->poll(cx); event.is_ready(); event = swarm->poll(cx)) events.push_back(event.take());
  }
  // The probe events of kind T (a case of InboundProbeEvent or OutboundProbeEvent, `Probe`).
  template <class Probe, class T>
  std::vector<const T*> probe_events() const {
    std::vector<const T*> found;
    for (const auto& event : events) {
      const auto* behaviour = std::get_if<Event::Behaviour>(&event.value);
      if (!behaviour) continue;
      if (const auto* probe = std::get_if<Probe>(&behaviour->event.value)) {
        if (const auto* e = std::get_if<T>(&probe->value)) found.push_back(e);
      }
    }
    return found;
  }
  template <class T>
  std::vector<const T*> served() const {
    return probe_events<InboundProbeEvent, T>();
  }
  template <class T>
  std::vector<const T*> asked() const {
    return probe_events<OutboundProbeEvent, T>();
  }
  std::vector<const StatusChanged*> flips() const {
    std::vector<const StatusChanged*> found;
    for (const auto& event : events) {
      const auto* behaviour = std::get_if<Event::Behaviour>(&event.value);
      if (!behaviour) continue;
      if (const auto* flip = std::get_if<StatusChanged>(&behaviour->event.value)) found.push_back(flip);
    }
    return found;
  }
  const NatStatus& status() { return swarm->behaviour().nat_status(); }
  // What the node saw, for the message of a failed wait.
  std::string seen() const {
    std::string text;
    for (const auto& event : events) {
      if (const auto* behaviour = std::get_if<Event::Behaviour>(&event.value)) {
        text += " " + behaviour->event.debug() + ";";
      } else if (const auto* failed = std::get_if<Event::OutgoingConnectionError>(&event.value)) {
        text += " dial failed: " + failed->error.debug() + ";";
      } else {
        text += " swarm event " + std::to_string(event.value.index()) + ";";
      }
    }
    return text;
  }
  // The texts of the error answers this client received.
  std::vector<std::string> refusals() const {
    std::vector<std::string> texts;
    for (const auto* error : asked<OutboundProbeEvent::Error>()) {
      if (error->status_text) texts.push_back(*error->status_text);
    }
    return texts;
  }

  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<Swarm<Behaviour>> swarm;
  std::vector<Event> events;
};

// A loopback TCP port on which nothing listens (bound, read, released).
Multiaddr dead_address(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return *Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(port));
}

class AutonatLoopbackTest : public ::testing::Test {
 protected:
  template <class Done>
  bool until(std::initializer_list<AutonatNode*> nodes, Done done) {
    return testing::poll_until(io, [&](Context& cx) -> Poll<bool> {
             for (AutonatNode* node : nodes) node->drain(cx);
             if (done()) return true;
             return pending;
           }).has_value();
  }
  Multiaddr listening(AutonatNode& node) {
    EXPECT_TRUE(node.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
    EXPECT_TRUE(until({&node}, [&] { return !node.swarm->listeners().empty(); }));
    return node.swarm->listeners().front();
  }

  asio::io_context io;
};

TEST_F(AutonatLoopbackTest, AListeningClientIsPublicAndOneThatDoesNotAnswerIsPrivate) {
  Config server_config = loopback_config();
  server_config.boot_delay = 1h;  // S only serves
  AutonatNode s(io, server_config), a(io, loopback_config()), b(io, loopback_config());
  const Multiaddr server_addr = listening(s);
  const Multiaddr a_addr = listening(a);
  // B does not listen; it offers 20 addresses where nothing answers.
  for (int i = 0; i < 20; ++i) {
    b.swarm->behaviour().on_swarm_event(FromSwarm::ExternalAddrCandidate{dead_address(io)});
  }
  ASSERT_TRUE(a.swarm->dial(dial_opts::DialOpts::peer(s.id, {server_addr})));
  ASSERT_TRUE(b.swarm->dial(dial_opts::DialOpts::peer(s.id, {server_addr})));

  ASSERT_TRUE(until({&s, &a, &b}, [&] { return a.status().is_public() && b.status() == NatStatus::private_(); }))
      << "A:" << a.seen() << "\nB:" << b.seen() << "\nS:" << s.seen();

  const Multiaddr reached = a_addr.with(proto::P2p{a.id});
  EXPECT_EQ(a.status(), NatStatus::public_at(reached));
  ASSERT_EQ(a.flips().size(), 1u);
  EXPECT_EQ(a.flips()[0]->old_status, NatStatus::unknown());
  EXPECT_TRUE(a.swarm->external_addresses().contains(reached)) << "a confirmed public address goes to the swarm";

  ASSERT_FALSE(b.refusals().empty());
  EXPECT_TRUE(b.refusals().back().starts_with("transport addr=/ip4/127.0.0.1/tcp/")) << b.refusals().back();
  EXPECT_TRUE(b.swarm->external_addresses().empty());

  // S dialled each back at the IP it saw them at, B at no more than 16 of its 20 addresses.
  std::map<PeerId, std::size_t> dialled;
  for (const auto* request : s.served<InboundProbeEvent::Request>()) dialled[request->peer] = request->addresses.size();
  EXPECT_EQ(dialled[a.id], 1u);
  EXPECT_EQ(dialled[b.id], 16u);
  ASSERT_EQ(s.served<InboundProbeEvent::Response>().size(), 1u);
  EXPECT_EQ(s.served<InboundProbeEvent::Response>()[0]->address, reached);
}

TEST_F(AutonatLoopbackTest, AServerWithTheNodesSettingsRefusesToDialALoopbackClient) {
  Config server_config;  // only global IPs, as in the node
  server_config.boot_delay = 1h;
  AutonatNode s(io, server_config), a(io, loopback_config());
  const Multiaddr server_addr = listening(s);
  listening(a);
  ASSERT_TRUE(a.swarm->dial(dial_opts::DialOpts::peer(s.id, {server_addr})));
  ASSERT_TRUE(until({&s, &a}, [&] { return !a.refusals().empty(); })) << "A:" << a.seen() << "\nS:" << s.seen();
  EXPECT_EQ(a.refusals().front(), "refusing to dial peer with blocked observed address");
  EXPECT_EQ(a.status(), NatStatus::unknown()) << "a refusal is no evidence either way";
  EXPECT_TRUE(s.served<InboundProbeEvent::Request>().empty()) << "nothing was dialled";
}

TEST_F(AutonatLoopbackTest, TheServerThrottlesEachClientAndAllClientsTogether) {
  Config server_config = loopback_config();
  server_config.boot_delay = 1h;
  // A long window, so that the test's own pace cannot let entries age out.
  server_config.throttle_clients_period = 1h;
  server_config.throttle_clients_peer_max = 3;
  server_config.throttle_clients_global_max = 4;
  Config client_config = loopback_config();
  client_config.throttle_server_period = 0s;  // ask the one server again and again
  AutonatNode s(io, server_config), a(io, client_config), b(io, client_config);
  const Multiaddr server_addr = listening(s);
  listening(a);
  listening(b);

  // A client asking again while its last dial-back runs is told so; that refusal may come in
  // between, but never any other.
  const auto refused_with = [](const AutonatNode& node, const std::string& text) {
    const auto texts = node.refusals();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  const auto only_throttled = [](const AutonatNode& node, const std::string& text) {
    for (const auto& refusal : node.refusals()) {
      if (refusal != text && refusal != "dial-back already ongoing") return false;
    }
    return true;
  };

  ASSERT_TRUE(a.swarm->dial(dial_opts::DialOpts::peer(s.id, {server_addr})));
  ASSERT_TRUE(until({&s, &a}, [&] {
    return refused_with(a, "too many dials for peer") && a.asked<OutboundProbeEvent::Response>().size() >= 3;
  }));
  EXPECT_TRUE(only_throttled(a, "too many dials for peer"));
  EXPECT_EQ(a.asked<OutboundProbeEvent::Response>().size(), 3u);

  ASSERT_TRUE(b.swarm->dial(dial_opts::DialOpts::peer(s.id, {server_addr})));
  ASSERT_TRUE(until({&s, &a, &b}, [&] {
    return refused_with(b, "too many total dials") && !b.asked<OutboundProbeEvent::Response>().empty();
  }));
  EXPECT_TRUE(only_throttled(b, "too many total dials"));
  EXPECT_EQ(b.asked<OutboundProbeEvent::Response>().size(), 1u);
  EXPECT_EQ(s.served<InboundProbeEvent::Response>().size(), 4u);
}

}  // namespace
}  // namespace corvetail::p2p::autonat
