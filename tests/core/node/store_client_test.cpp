// The store client against a node that serves the store protocol on 127.0.0.1: calls reach it
// through client swarms of their own, one throw-away identity per role, and every way a call
// can fail comes back as its error.
#include "core/node/store_client.hpp"

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "core/node/store_server_gate.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/node/store_requests.hpp"
#include "tests/core/node/store_wire_vectors.hpp"

namespace corvetail::core {
namespace {

using examples::SwarmNode;
using namespace store_wire;

// The fixed time, in seconds, that requests are signed against and the server judges them by, so
// the result does not depend on the real clock.
constexpr std::uint64_t kNow = 1'700'000'000;

// Two clocks run side by side: the swarms use real asio timers because they talk over real
// sockets, while the limits of the calls run on `manual` and pass only when a test advances it.
class StoreClient : public ::testing::Test {
 protected:
  // The server listens from the start. The relay is started but does not listen; the one test that
  // needs it does that itself.
  void SetUp() override {
    NodeFlags serving = desktop_node_flags();
    serving.store_server = true;
    ASSERT_TRUE(server.start(io, network_key, serving));
    auto address = examples::listen_on_loopback(io, server);
    ASSERT_TRUE(address) << address.error().message;
    server_node = StoreNode{*server.id, {*address}};
    NodeFlags relaying = desktop_node_flags();
    relaying.relay_server = true;
    ASSERT_TRUE(relay.start(io, network_key, relaying));
  }

  // `generation` is handed over as a function, so the registry can read the current value later
  // instead of keeping the one from its creation.
  std::shared_ptr<StoreClientRegistry> registry_with(std::function<std::uint64_t()> generation) {
    return std::make_shared<StoreClientRegistry>(std::move(generation),
                                                 store_client_starter(io, p2p::asio_timer_source(io), network_key,
                                                                      false));
  }

  /// The server answers what it refuses, `Hello` as a node without inboxes, and 200 otherwise.
  void serve() {
    testing::answer_store_requests(server, [&](const auto& request, const p2p::PeerId&) {
      // Counts refused requests too, so `served` says how many arrived, not how many were granted.
      ++served;
      Answer stored;
      stored.status = 200;
      StoreReply answer = stored;
      if (std::holds_alternative<Hello>(request)) answer = HelloReply{true, false};
      // Comes last so that a refusal replaces whatever answer was prepared above.
      if (auto refusal = store_request_refusal(request, kNow)) answer = *refusal;
      return answer;
    });
  }

  /// Runs the calls to their ends while the server answers; their results in order.
  std::vector<StoreCallResult> run(std::vector<p2p::BoxFuture<StoreCallResult>> calls,
                                   const std::function<void()>& meanwhile = {}) {
    // One slot per call, so the results keep the order of the calls whichever ends first. A filled
    // slot also keeps a finished future from being polled again.
    std::vector<std::optional<StoreCallResult>> results(calls.size());
    p2p::CountingWaker waker;
    auto cx = waker.context();
    const bool done = examples::drive_until(io, {&server, &relay}, [&] {
      // Answering happens inside the condition because requests turn up only while `drive_until`
      // runs the nodes; without it the calls would wait for answers nobody gives.
      serve();
      // Runs before the polling, so a clock moved here is already seen by the calls in the same
      // pass.
      if (meanwhile) meanwhile();
      bool all = true;
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!results[i]) {
          auto polled = calls[i]->poll(cx);
          if (polled.is_ready()) results[i] = polled.take();
        }
        all = all && results[i].has_value();
      }
      return all;
    });
    EXPECT_TRUE(done) << "calls still open";
    std::vector<StoreCallResult> out;
    for (auto& result : results) {
      // A call that never ended is filled in as a timeout, so that `results[i]` still belongs to
      // `calls[i]`. The failed expectation above is what tells it from a real one.
      out.push_back(result ? std::move(*result) : tl::unexpected(StoreCallError{StoreCallError::Timeout{}}));
    }
    return out;
  }

  // The default limit of an hour is on the manual clock, so it cannot pass in a test that leaves
  // that clock alone, however slow the machine is.
  p2p::BoxFuture<StoreCallResult> call(StoreOp op, StoreNode node, p2p::Duration limit = std::chrono::hours(1)) {
    return p2p::boxed(store_client_call(std::move(op), limit, registry, std::move(node), manual));
  }

  static std::string error_text(const StoreCallResult& result) { return result ? "answered" : result.error().text(); }

  examples::LoopbackDialing loopback;
  // Declared before the nodes and the registry that work on it; members are destroyed in reverse
  // order, so it outlives them.
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x71);
  std::shared_ptr<p2p::ManualTimerSource> manual = std::make_shared<p2p::ManualTimerSource>();
  SwarmNode server;
  SwarmNode relay;  // for store nodes reached through a relay
  std::optional<StoreNode> server_node;
  int served = 0;
  std::atomic<std::uint64_t> generation{0};
  // Must stay below `io`, `network_key` and `generation`: members are initialized in declaration
  // order, and this initializer uses the first two and captures `this` to read the third.
  std::shared_ptr<StoreClientRegistry> registry = registry_with([this] { return generation.load(); });
};

TEST_F(StoreClient, CallsReachTheNodeAndComeBackWithItsAnswers) {
  const auto owner = p2p::Keypair::generate_ed25519();
  std::vector<p2p::BoxFuture<StoreCallResult>> calls;
  calls.push_back(call(Hello{}, *server_node));
  calls.push_back(call(testing::signed_op(InboxList{testing::kAddr, 0, 10, {}}, owner, kNow), *server_node));
  // Signed an hour before `kNow`, at 1'699'996'400, which is too old for the server. The refusal
  // comes back as an ordinary answer with a status, not as a call error, so `results[2]` holds a
  // value.
  calls.push_back(call(testing::signed_op(InboxList{testing::kAddr, 0, 10, {}}, owner, kNow - 3600), *server_node));
  const auto results = run(std::move(calls));
  ASSERT_TRUE(results[0]) << error_text(results[0]);
  EXPECT_EQ(*results[0], StoreReply(HelloReply{true, false}));
  ASSERT_TRUE(results[1]) << error_text(results[1]);
  EXPECT_EQ(std::get<Answer>(*results[1]).status, 200);
  ASSERT_TRUE(results[2]) << error_text(results[2]);
  EXPECT_EQ(std::get<Answer>(*results[2]).status, kUnauthorizedStatus);
  EXPECT_EQ(served, 3);
}

TEST_F(StoreClient, AStoreNodeHeardOnlyThroughARelayIsReachedThroughACircuit) {
  auto relay_addr = examples::listen_on_loopback(io, relay);
  ASSERT_TRUE(relay_addr) << relay_addr.error().message;
  // Gives the relay an address to put in its reservations; the server's own circuit address is
  // built from it.
  relay.swarm->add_external_address(*relay_addr);
  ASSERT_TRUE(server.swarm->listen_on(relay_addr->with(p2p::proto::P2p{*relay.id}).with(p2p::proto::P2pCircuit{})));
  // The server also listens directly on loopback since SetUp, so the circuit has to be picked out
  // of its addresses. Passing a direct one would let the call succeed without the relay.
  auto circuit = [&]() -> std::optional<p2p::Multiaddr> {
    for (const auto& address : server.listen_addresses) {
      if (address.to_string().find("/p2p-circuit") != std::string::npos) return address;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(examples::drive_until(io, {&server, &relay}, [&] { return circuit().has_value(); }))
      << "the store node got no address through the relay";

  std::vector<p2p::BoxFuture<StoreCallResult>> calls;
  calls.push_back(call(Hello{}, StoreNode{*server.id, {*circuit()}}));
  const auto results = run(std::move(calls));
  ASSERT_TRUE(results[0]) << error_text(results[0]);
  EXPECT_EQ(*results[0], StoreReply(HelloReply{true, false})) << "the circuit was the only address given";
}

TEST_F(StoreClient, EachRoleTravelsUnderItsOwnIdentityUntilTheNetworkChanges) {
  const auto inbox = registry->client_for(StoreRole::Inbox);
  const auto archive = registry->client_for(StoreRole::Archive);
  ASSERT_TRUE(inbox && archive);
  EXPECT_NE(inbox->peer_id, archive->peer_id);
  // Asking again for the same role gives the same identity as long as the generation stands still.
  EXPECT_EQ(registry->client_for(StoreRole::Inbox)->peer_id, inbox->peer_id);

  // The server sees the caller's throw-away identity, never a fixed one.
  auto results = run([&] {
    std::vector<p2p::BoxFuture<StoreCallResult>> calls;
    calls.push_back(call(Push{{1, 2, 3}}, *server_node));
    return calls;
  }());
  ASSERT_TRUE(results[0]) << error_text(results[0]);
  // Push has the Archive role, so the identity the server sees must be the one the registry gave
  // for Archive above.
  EXPECT_TRUE(server.connected.contains(archive->peer_id));

  // Stands for a network change. The next `client_for` has to notice the new number and give the
  // role a new identity.
  ++generation;
  const auto renewed = registry->client_for(StoreRole::Inbox);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->peer_id, inbox->peer_id);
}

TEST_F(StoreClient, CallsThatFindNoRouteFailWithTheReason) {
  // A port that refuses: nothing listens on it once the acceptor is gone.
  std::uint16_t closed_port = 0;
  {
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, and
    // the number is kept for the dial.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  const StoreNode unreachable{p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()),
                              {*p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(closed_port))}};
  std::vector<p2p::BoxFuture<StoreCallResult>> calls;
  // The server is running and its id is right, but without an address there is nothing to dial,
  // and the error says so.
  calls.push_back(call(Hello{}, {server_node->peer_id, {}}));
  calls.push_back(call(Hello{}, unreachable));
  // Slot and Hello are both Anonymous, so they go through the same client; that is what lets them
  // share a dial.
  calls.push_back(call(Slot{testing::kAddr}, unreachable));
  const auto results = run(std::move(calls));
  EXPECT_EQ(error_text(results[0]), "sin camino al nodo (sin direcciones)");
  // Both calls to the unreachable node wait on one dial and fail with its text.
  ASSERT_FALSE(results[1]);
  // The kind is checked as well as the text, because two equal texts alone would not show that the
  // reason is a missing route.
  EXPECT_TRUE(std::holds_alternative<StoreCallError::NoRoute>(results[1].error().value)) << error_text(results[1]);
  EXPECT_EQ(error_text(results[1]), error_text(results[2]));
  EXPECT_EQ(served, 0);
}

TEST_F(StoreClient, ACallWhoseLimitPassesFirstTimesOut) {
  // A listener that accepts and never speaks: the dial stays open until the limit passes.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  // Keeps the accepted connection open for the whole test. If it closed, the dial would fail on
  // that and not on the limit.
  asio::ip::tcp::socket held(io);
  silent.async_accept(held, [](const asio::error_code&) {});
  const StoreNode mute{p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()),
                       {*p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(silent.local_endpoint().port()))}};
  std::vector<p2p::BoxFuture<StoreCallResult>> calls;
  calls.push_back(call(Hello{}, mute, std::chrono::seconds(5)));
  const auto results = run(std::move(calls), [&] {
    // The socket opens only once the accept has completed, so the clock stays still until the
    // connection is really there. A single step then covers the whole five-second limit.
    if (held.is_open()) manual->advance(std::chrono::seconds(5));
  });
  EXPECT_EQ(error_text(results[0]), "el nodo no contestó a tiempo");
}

}  // namespace
}  // namespace corvetail::core
