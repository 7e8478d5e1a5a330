// The TCP pipeline over in-memory connections: private network, Noise and yamux between two
// stacks built as a swarm builds them, driven by hand.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/transports/memory/memory_transport.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

namespace corvetail::p2p {
namespace {

using std::chrono::seconds;

struct PipelineNode {
  Keypair keypair = Keypair::generate_ed25519();
  SwarmTransport transport;
};

struct PipelineFixture : ::testing::Test {
  std::shared_ptr<MemoryNetwork> network = std::make_shared<MemoryNetwork>();
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  CountingWaker waker;
  Context cx = waker.context();

  SwarmTransport stack(const Keypair& keypair, const PnetKey& key) {
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    auto tcp = tcp_pipeline(TransportBox<StreamBox, IoError>(std::make_unique<MemoryTransport>(network)), key,
                            *noise, yamux::Config{}.set_max_num_streams(1024));
    auto relayed = relayed_pipeline(TransportBox<StreamBox, IoError>(
                                        std::make_unique<DummyTransport<StreamBox, IoError>>()),
                                    *noise, yamux::Config{});
    return swarm_transport(std::move(relayed), direct_transports(std::move(tcp), std::nullopt), timers);
  }

  /// The listening address the stack reports.
  Multiaddr listen(SwarmTransport& transport) {
    EXPECT_TRUE(transport->listen_on(ListenerId::next(), *Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
    auto event = transport->poll(cx).take();
    return std::get<decltype(event)::NewAddress>(event.value).listen_addr;
  }

  using Pending = SwarmTransport::element_type::ConnectionFuture;
  using Outcome = tl::expected<MuxedConnection, IoError>;

  /// Polls both pending connections in turn until both are done (bounded). A finished side's
  /// multiplexer keeps being driven, as its connection task would: with the optimistic
  /// negotiation, the dialer's last proposal leaves only with the multiplexer's first flush.
  std::pair<std::optional<Outcome>, std::optional<Outcome>> drive(Pending& a, Pending& b) {
    std::optional<Outcome> done_a, done_b;
    auto step = [&](Pending& pending_connection, std::optional<Outcome>& done) {
      if (!done) {
        auto polled = pending_connection->poll(cx);
        if (polled.is_ready()) done = polled.take();
      } else if (done->has_value()) {
        (void)done->value().second->poll(cx);
      }
    };
    for (int round = 0; round < 200 && !(done_a && done_b); ++round) {
      step(a, done_a);
      step(b, done_b);
    }
    return {std::move(done_a), std::move(done_b)};
  }

  Pending accept(SwarmTransport& transport) {
    auto event = transport->poll(cx).take();
    return std::move(std::get<decltype(event)::Incoming>(event.value).upgrade);
  }
};

TEST_F(PipelineFixture, DialedAndAcceptedConnectionsAuthenticateAndMultiplex) {
  PnetKey key;
  key.bytes.fill(7);
  PipelineNode server{Keypair::generate_ed25519(), {}}, client{Keypair::generate_ed25519(), {}};
  server.transport = stack(server.keypair, key);
  client.transport = stack(client.keypair, key);
  Multiaddr address = listen(server.transport);

  auto dialing = client.transport->dial(address, {});
  ASSERT_TRUE(dialing);
  Pending accepted = accept(server.transport);
  auto [dialed, incoming] = drive(*dialing, accepted);
  ASSERT_TRUE(dialed && incoming);
  ASSERT_TRUE(dialed->has_value()) << dialed->error().to_string();
  ASSERT_TRUE(incoming->has_value()) << incoming->error().to_string();
  EXPECT_EQ(dialed->value().first, PeerId::from_public_key(server.keypair.public_key()));
  EXPECT_EQ(incoming->value().first, PeerId::from_public_key(client.keypair.public_key()));

  // A substream opened on one side carries bytes to the other.
  auto& client_muxer = *dialed->value().second;
  auto& server_muxer = *incoming->value().second;
  auto opened = client_muxer.poll_outbound(cx);
  ASSERT_TRUE(opened.is_ready() && opened->has_value());
  StreamBox outbound = std::move(opened->value());
  ASSERT_EQ(**outbound->poll_write(cx, as_bytes("hello")), 5u);
  std::string received;
  for (int round = 0; round < 50 && received.size() < 5; ++round) {
    (void)outbound->poll_flush(cx);
    (void)client_muxer.poll(cx);
    (void)server_muxer.poll(cx);
    auto inbound = server_muxer.poll_inbound(cx);
    if (inbound.is_pending()) continue;
    ASSERT_TRUE(inbound->has_value());
    std::uint8_t buffer[16];
    for (int reads = 0; reads < 50 && received.size() < 5; ++reads) {
      (void)server_muxer.poll(cx);
      (void)client_muxer.poll(cx);
      auto got = inbound->value()->poll_read(cx, buffer);
      if (got.is_ready() && got->has_value()) received.append(reinterpret_cast<char*>(buffer), **got);
    }
  }
  EXPECT_EQ(received, "hello");
}

TEST_F(PipelineFixture, AnotherNetworkKeyNeverGetsPastTheSecurityStep) {
  PnetKey ours, theirs;
  ours.bytes.fill(1);
  theirs.bytes.fill(2);
  PipelineNode server{Keypair::generate_ed25519(), {}}, client{Keypair::generate_ed25519(), {}};
  server.transport = stack(server.keypair, ours);
  client.transport = stack(client.keypair, theirs);
  Multiaddr address = listen(server.transport);

  auto dialing = client.transport->dial(address, {});
  Pending accepted = accept(server.transport);
  auto [dialed, incoming] = drive(*dialing, accepted);
  // Whatever the garbled bytes make of the negotiation, neither side gets a connection; a
  // side still waiting ends at the deadline.
  timers->advance(kConnectionSetupTimeout);
  if (!dialed) dialed = (*dialing)->poll(cx).take();
  if (!incoming) incoming = accepted->poll(cx).take();
  ASSERT_TRUE(dialed && incoming);
  EXPECT_FALSE(dialed->has_value());
  EXPECT_FALSE(incoming->has_value());
  EXPECT_EQ(dialed->error().kind(), IoErrorKind::Other);
}

TEST_F(PipelineFixture, DialsAreOfferedToRelayedThenTcpAndOthersAreRefused) {
  PnetKey key;
  PipelineNode node{Keypair::generate_ed25519(), {}};
  node.transport = stack(node.keypair, key);
  auto quic = node.transport->dial(*Multiaddr::parse("/ip4/127.0.0.1/udp/1/quic-v1"), {});
  ASSERT_FALSE(quic);
  EXPECT_TRUE(quic.error().is_not_supported());
  EXPECT_EQ(quic.error().address(), *Multiaddr::parse("/ip4/127.0.0.1/udp/1/quic-v1"));

  // Nobody listens there: the TCP alternative takes the dial and its future fails.
  auto refused = node.transport->dial(*Multiaddr::parse("/ip4/127.0.0.1/tcp/9"), {});
  ASSERT_TRUE(refused);
  auto outcome = (*refused)->poll(cx).take();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), IoErrorKind::Other);
  EXPECT_EQ(outcome.error().to_string(), "connection refused");
}

TEST_F(PipelineFixture, ConnectionNotReadyWithinTenSecondsTimesOut) {
  PnetKey key;
  PipelineNode server{Keypair::generate_ed25519(), {}};
  server.transport = stack(server.keypair, key);
  Multiaddr address = listen(server.transport);
  // A raw peer that connects and then stays silent.
  MemoryTransport raw(network);
  auto connecting = raw.dial(address, {});
  auto silent = (*connecting)->poll(cx).take();
  Pending accepted = accept(server.transport);
  EXPECT_TRUE(accepted->poll(cx).is_pending());
  timers->advance(seconds(9));
  EXPECT_TRUE(accepted->poll(cx).is_pending());
  timers->advance(seconds(1));
  auto outcome = accepted->poll(cx).take();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(), "Timeout has been reached");
}

}  // namespace
}  // namespace corvetail::p2p

#include <asio/io_context.hpp>

#include "p2p/core/spawn.hpp"

namespace corvetail::p2p {
namespace {

// The same stacks with every pending connection in a task of its own on an io_context: the
// handshakes finish only through wake-ups, none lost.
TEST_F(PipelineFixture, ConnectionTasksCompleteThroughWakeUpsAlone) {
  asio::io_context io;
  PnetKey key;
  key.bytes.fill(3);
  PipelineNode server{Keypair::generate_ed25519(), {}}, client{Keypair::generate_ed25519(), {}};
  server.transport = stack(server.keypair, key);
  client.transport = stack(client.keypair, key);
  Multiaddr address = listen(server.transport);
  auto dialing = client.transport->dial(address, {});
  ASSERT_TRUE(dialing);
  Pending accepted = accept(server.transport);

  std::optional<PeerId> seen_by_client, seen_by_server;
  auto connection_task = [](Pending pending_connection, std::optional<PeerId>& seen) {
    return [pending_connection = std::move(pending_connection), &seen,
            connection = std::optional<MuxedConnection>()](Context& cx) mutable -> Poll<void> {
      if (!connection) {
        auto polled = pending_connection->poll(cx);
        if (polled.is_pending()) return pending;
        if (!polled->has_value()) return ready;
        seen = polled->value().first;
        connection = std::move(polled->value());
      }
      // Keep the multiplexer moving until the peer's side has settled too.
      auto event = connection->second->poll(cx);
      if (event.is_ready()) return ready;
      return pending;
    };
  };
  spawn_fn(io, connection_task(std::move(*dialing), seen_by_client));
  spawn_fn(io, connection_task(std::move(accepted), seen_by_server));
  io.run();  // returns once no task has been woken: a lost wake-up leaves a side unfinished
  EXPECT_EQ(seen_by_client, PeerId::from_public_key(server.keypair.public_key()));
  EXPECT_EQ(seen_by_server, PeerId::from_public_key(client.keypair.public_key()));
}

}  // namespace
}  // namespace corvetail::p2p
