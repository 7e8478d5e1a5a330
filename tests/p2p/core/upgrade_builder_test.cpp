// The upgrade builder over an in-memory transport, the remote end played by hand.
#include "p2p/core/upgrade_builder.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/transports/memory/memory_transport.hpp"
#include "tests/p2p/core/stream_helpers.hpp"
#include "tests/p2p/multistream_select/wire.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;

struct StepError {
  std::string message;
};

// A security step that trusts the remote at once: yields a fixed PeerId and the stream.
struct PlainSecurity {
  using Info = std::string;
  using Output = std::pair<PeerId, StreamBox>;
  using Error = StepError;
  PeerId remote;
  bool fails = false;
  // The fixture and the multiplexer step hold the same journal, so its entries show the order
  // across both steps.
  std::shared_ptr<std::vector<std::string>> runs;

  std::vector<Info> protocol_info() const { return {"/plain"}; }
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(StreamBox stream, Info) const {
    return run("inbound", std::move(stream));
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(StreamBox stream, Info) const {
    return run("outbound", std::move(stream));
  }
  // The journal entry is made when the step is called, not when its future is polled. The future
  // is already complete, so a dial never waits on this step. On failure the stream is not handed
  // on and closes with the end of the call.
  BoxFuture<tl::expected<Output, Error>> run(std::string direction, StreamBox stream) const {
    runs->push_back("security " + direction);
    if (fails) return ready_future(tl::expected<Output, Error>(tl::unexpected(StepError{"bad handshake"})));
    return ready_future(tl::expected<Output, Error>(Output(remote, std::move(stream))));
  }
};

// A multiplexer step whose output is only the direction it ran in.
struct NamingMuxer {
  using Info = std::string;
  using Output = std::string;
  using Error = StepError;
  std::shared_ptr<std::vector<std::string>> runs;

  std::vector<Info> protocol_info() const { return {"/mux"}; }
  // The stream is taken and dropped, so nothing can be read or written through the result; only
  // the direction text survives.
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(StreamBox, Info) const { return run("inbound"); }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(StreamBox, Info) const { return run("outbound"); }
  BoxFuture<tl::expected<Output, Error>> run(std::string direction) const {
    runs->push_back("muxer " + direction);
    return ready_future(tl::expected<Output, Error>("muxed " + direction));
  }
};

// One memory network joins remote_side with every transport that stack() builds, which is how a
// dial finds the listener. The network must be declared above remote_side, and the waker above cx,
// as each is used to initialise the other.
struct BuilderFixture : ::testing::Test {
  std::shared_ptr<MemoryNetwork> network = std::make_shared<MemoryNetwork>();
  MemoryTransport remote_side{network};
  std::shared_ptr<std::vector<std::string>> runs = std::make_shared<std::vector<std::string>>();
  PeerId remote_peer = PeerId::random();
  CountingWaker waker;
  Context cx = waker.context();
  Multiaddr address;

  void SetUp() override {
    ASSERT_TRUE(remote_side.listen_on(ListenerId::next(), *Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
    // Port 0 leaves the choice of port to the transport, so the address to dial is known only from
    // this first event. Polling here also removes it from the queue, leaving accept_raw() to find
    // the incoming connection next.
    auto event = remote_side.poll(cx).take();
    address = std::get<MemoryTransport::Event::NewAddress>(event.value).listen_addr;
  }

  // Builds a fresh dialing transport for each call. Its output is a pair: the peer id from the
  // security step, then what the multiplexer step made of the stream.
  auto stack(Version version, bool security_fails = false) {
    TransportBox<StreamBox, IoError> base = std::make_unique<MemoryTransport>(network);
    return UpgradeBuilder<StreamBox, IoError>(std::move(base), version)
        .authenticate(PlainSecurity{remote_peer, security_fails, runs})
        .multiplex(NamingMuxer{runs});
  }

  /// The remote end of the connection just dialed.
  StreamBox accept_raw() {
    // Call it only after a dial: the next event has to be an incoming connection, and std::get
    // throws on any other kind. Connections come out in turn, so one left unaccepted would be
    // handed to the next caller.
    auto event = remote_side.poll(cx).take();
    return std::move(std::get<MemoryTransport::Event::Incoming>(event.value).upgrade->poll(cx).take().value());
  }

  // Polls exactly once and never loops, so "pending" means that the dialer really needs more from
  // the remote.
  template <class Future>
  std::string outcome(Future& future) {
    auto polled = future->poll(cx);
    if (polled.is_pending()) return "pending";
    if (!polled->has_value()) return polled->error().debug();
    return polled->value().second + (polled->value().first == remote_peer ? " from the remote" : " from someone");
  }
};

// The remote writes nothing and doesn't even accept, yet a single poll finishes. With one name
// offered at each step, the lazy version settles on it without waiting for the answer.
TEST_F(BuilderFixture, OptimisticDialerRunsBothStepsWithoutWaiting) {
  auto transport = stack(Version::V1Lazy);
  auto dialing = *transport->dial(address, {});
  EXPECT_EQ(outcome(dialing), "muxed outbound from the remote");
  EXPECT_EQ(*runs, (std::vector<std::string>{"security outbound", "muxer outbound"}));
  EXPECT_EQ(transport->type_name(), "Multiplexed<AndThen<AndThen<MemoryTransport>>>");
}

// Each step adds a level: the outer Right is the multiplexer step, Left(Right) the security step
// and Left(Left) the transport below both. The three blocks fail in each of these places in turn.
TEST_F(BuilderFixture, ErrorsNestInStepOrder) {
  {
    auto transport = stack(Version::V1Lazy, /*security_fails=*/true);
    auto dialing = *transport->dial(address, {});
    // Held in a local so that the remote end stays open while the dialer is polled. Accepting also
    // clears this connection from the queue, so the next block gets its own.
    StreamBox remote = accept_raw();
    EXPECT_EQ(outcome(dialing), "Left(Right(Apply(bad handshake)))");
  }
  {
    auto transport = stack(Version::V1);
    auto dialing = *transport->dial(address, {});
    StreamBox remote = accept_raw();
    // All answers are written ahead, so one poll can pass both negotiations: "/plain" is agreed,
    // then the only multiplexer name is refused. With no name left to try, the selection fails.
    write_now(*remote, kHeaderFrame + line("/plain") + kHeaderFrame + kNaFrame);
    EXPECT_EQ(outcome(dialing), "Right(Select(Failed))");
    EXPECT_EQ(read_available(*remote), kHeaderFrame + line("/plain") + kHeaderFrame + line("/mux"));
  }
  {
    auto transport = stack(Version::V1);
    // Nothing listens on this port. The dial call still returns a future, and the refusal comes
    // out of that.
    auto dialing = *transport->dial(*Multiaddr::parse("/ip4/127.0.0.1/tcp/1"), {});
    EXPECT_EQ(outcome(dialing), "Left(Left(ConnectionRefused: connection refused))");
  }
}

TEST_F(BuilderFixture, DialInTheListenerRoleTakesTheListenerSide) {
  auto transport = stack(Version::V1Lazy);
  auto dialing = *transport->dial(address, DialOpts{Endpoint::Listener, PortUse::Reuse});
  StreamBox remote = accept_raw();
  EXPECT_EQ(outcome(dialing), "pending");
  EXPECT_EQ(read_available(*remote), "");  // a listener waits for the dialer's header
  // Both negotiations arrive in one write, so the security step must leave the second header on
  // the stream for the multiplexer step. Taking too much would leave the latter pending.
  write_now(*remote, kHeaderFrame + line("/plain") + kHeaderFrame + line("/mux"));
  EXPECT_EQ(outcome(dialing), "muxed inbound from the remote");
  EXPECT_EQ(*runs, (std::vector<std::string>{"security inbound", "muxer inbound"}));
  EXPECT_EQ(read_available(*remote), kHeaderFrame + line("/plain") + kHeaderFrame + line("/mux"));
}

}  // namespace
}  // namespace corvetail::p2p
