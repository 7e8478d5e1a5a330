// The relay exchanges end to end over in-memory streams: a client against a relay playing its
// part by hand, the relay's side against a client playing its part, and circuit copying.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/protocols/relay/circuit_relay.hpp"
#include "p2p/protocols/relay/client_exchanges.hpp"
#include "p2p/protocols/relay/server_exchanges.hpp"
#include "tests/p2p/core/stream_helpers.hpp"

namespace corvetail::p2p::relay {
namespace {

using testing::read_available;
using testing::write_now;

std::string as_text(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }
// Builds the bytes a message takes on the wire, so tests can both send it by hand and compare it
// with what the other side wrote.
std::string framed(const HopMessage& m) { return as_text(frame(encode_body(m))); }

// Polls a single time and throws if the future is not done, which fails the test instead of
// hanging it. The input a future needs must therefore be in the pipe beforehand.
template <class T>
T run(BoxFuture<T>& future) {
  auto done = testing::poll_once(future);
  if (!done) throw std::runtime_error("still pending");
  return std::move(*done);
}

// This is more than a query: the poll drives the future, and tests rely on it to send requests and
// copy bytes. If the future turns out to be finished, its result is dropped.
template <class T>
bool is_pending(BoxFuture<T>& future) {
  return !testing::poll_once(future);
}

TEST(RelayExchangeTest, AReservationIsAskedForAndReadBackFromTheRelaysAnswer) {
  auto [client, relay] = memory_pipe();
  // The injected clock stands at 1000, which makes the renewal time below exact.
  auto reserving = reserve(std::move(client), [] { return std::uint64_t{1000}; });
  ASSERT_TRUE(is_pending(reserving));
  EXPECT_EQ(read_available(*relay), framed(reserve_request()));
  EXPECT_TRUE(testing::at_end(*relay));  // the client closed its sending direction
  const Multiaddr address = *Multiaddr::parse("/ip4/203.0.113.5/tcp/4001");
  write_now(*relay, framed(reservation_accept({address}, 1100, wire_limit(std::chrono::seconds(120), 7))));
  auto granted = run(reserving);
  ASSERT_TRUE(granted) << granted.error().to_string();
  EXPECT_EQ(granted->addrs, std::vector<Multiaddr>{address});
  // The reservation expires at 1100 and the clock says 1000, so 100 s remain; renewal falls due
  // after three quarters of that, 75 s.
  EXPECT_EQ(granted->renew_after, std::chrono::seconds(75));
  EXPECT_EQ(granted->limit, (CircuitLimit{std::chrono::seconds(120), 7}));
}

TEST(RelayExchangeTest, ARelayThatHangsUpGivesAnEndOfFile) {
  auto [client, relay] = memory_pipe();
  auto reserving = reserve(std::move(client));
  ASSERT_TRUE(is_pending(reserving));
  // The relay closes without an answer, so the reservation fails with an I/O error, and the error
  // carries the underlying cause in io.
  testing::close_now(*relay);
  auto failed = run(reserving);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ReserveError::Kind::Io);
  EXPECT_EQ(failed.error().io->kind(), IoErrorKind::UnexpectedEof);
}

TEST(RelayExchangeTest, ACircuitKeepsTheBytesThatCameWithTheAnswer) {
  auto [client, relay] = memory_pipe();
  const PeerId destination = PeerId::random();
  auto connecting = connect(std::move(client), destination);
  ASSERT_TRUE(is_pending(connecting));
  EXPECT_EQ(read_available(*relay), framed(connect_request(destination)));
  // Answer and data go out in one write, so the client may read past the end of the frame. Those
  // surplus bytes belong to the circuit and must come back in read_buffer, or the start of the
  // conversation would be lost.
  write_now(*relay, framed(circuit_accept(Limit{}) ) + "hello");
  auto circuit = run(connecting);
  ASSERT_TRUE(circuit) << circuit.error().to_string();
  EXPECT_EQ(as_text(circuit->read_buffer), "hello");
  EXPECT_EQ(circuit->limit, CircuitLimit{});
  write_now(*circuit->stream, "more");  // the stream stays open both ways
  EXPECT_EQ(read_available(*relay), "more");
}

TEST(RelayExchangeTest, TheRelayReadsARequestAndAnswersTheSource) {
  auto [client, relay] = memory_pipe();
  const PeerId destination = PeerId::random();
  write_now(*client, framed(connect_request(destination)) + "early");
  auto reading = read_hop_request(std::move(relay));
  auto request = run(reading);
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_EQ(std::get<ConnectRequest>(request->request).destination, destination);
  // The framed stream travels on from the request into the answer, because it holds the "early"
  // bytes already read behind the request. 24 hours go out as 86400 s, as the message compared
  // below shows.
  auto accepting = accept_circuit(std::move(request->framed), wire_limit(std::chrono::hours(24), 0));
  auto parts = run(accepting);
  ASSERT_TRUE(parts);
  EXPECT_EQ(as_text(parts->read_ahead), "early");
  EXPECT_EQ(read_available(*client), framed(circuit_accept(Limit{86400, 0})));

  auto [quiet_client, quiet_relay] = memory_pipe();
  testing::close_now(*quiet_client);
  // An end before the first byte of a request has its own error kind, distinct from a broken
  // request.
  auto closed = read_hop_request(std::move(quiet_relay));
  EXPECT_EQ(run(closed).error().kind, HopRequestError::Kind::StreamClosed);
}

TEST(RelayExchangeTest, TheStopExchangeHandsTheDestinationsStreamBackOrSaysWhyNot) {
  const PeerId source = PeerId::random();
  {
    auto [relay, destination] = memory_pipe();
    auto stopping = stop_exchange(std::move(relay), source, Limit{120, 0});
    // This poll writes the announcement to the destination. Without it the read below would find
    // nothing, and run() would throw.
    ASSERT_TRUE(is_pending(stopping));
    auto announced = read_stop_request(std::move(destination));
    auto circuit = run(announced);
    ASSERT_TRUE(circuit);
    EXPECT_EQ(circuit->src_peer_id, source);
    auto accepting = accept(std::move(*circuit));
    auto dst_parts = run(accepting);
    ASSERT_TRUE(dst_parts);
    // Sent before the relay is polled again, so the acceptance and "first" are waiting together.
    // The relay must hand the surplus back as read_ahead.
    write_now(*dst_parts->stream, "first");
    auto handed_back = run(stopping);
    ASSERT_TRUE(handed_back);
    EXPECT_EQ(as_text(handed_back->read_ahead), "first");
  }
  {
    auto [relay, destination] = memory_pipe();
    auto stopping = stop_exchange(std::move(relay), source, Limit{});
    ASSERT_TRUE(is_pending(stopping));
    auto announced = read_stop_request(std::move(destination));
    auto circuit = run(announced);
    auto denying = deny(std::move(*circuit), Status::PermissionDenied);
    ASSERT_TRUE(run(denying));
    // The destination's refusal reaches the source with its status unchanged.
    EXPECT_EQ(status_for_source(run(stopping).error()), Status::PermissionDenied);
  }
}

// ---- copying ------------------------------------------------------------------------------

struct CircuitFixture {
  // The test keeps the left end of both pipes and the relay gets the right ends, along with bytes
  // that count as already read from each side. The duration is fixed at 120 s. A max_bytes of 0
  // sets no cap: the circuits built with it carry data or stay open.
  CircuitFixture(std::uint64_t max_bytes, std::string src_early = "", std::string dst_early = "") {
    auto src_pipe = memory_pipe();
    auto dst_pipe = memory_pipe();
    source = std::move(src_pipe.left);
    destination = std::move(dst_pipe.left);
    relaying = relay_circuit(FramedStream::Parts{std::move(src_pipe.right), Bytes(src_early.begin(), src_early.end())},
                             FramedStream::Parts{std::move(dst_pipe.right), Bytes(dst_early.begin(), dst_early.end())},
                             CircuitLimits{std::chrono::seconds(120), max_bytes}, timers);
  }
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  std::unique_ptr<MemoryPipeEnd> source;
  std::unique_ptr<MemoryPipeEnd> destination;
  // Copying advances when this is polled, so tests poll it after each write before looking at the
  // far end.
  BoxFuture<tl::expected<void, IoError>> relaying;
};

TEST(CircuitRelayTest, EarlyBytesGoFirstAndAHalfCloseLetsTheOtherWayFinish) {
  CircuitFixture circuit(0, "from-src-request", "from-dst-answer");
  ASSERT_TRUE(is_pending(circuit.relaying));
  // The early bytes cross over although nothing was written to either pipe.
  EXPECT_EQ(read_available(*circuit.destination), "from-src-request");
  EXPECT_EQ(read_available(*circuit.source), "from-dst-answer");
  write_now(*circuit.source, "ping");
  testing::close_now(*circuit.source);
  ASSERT_TRUE(is_pending(circuit.relaying));
  EXPECT_EQ(read_available(*circuit.destination), "ping");
  // The source's close is passed on once "ping" has been delivered, and it ends this direction
  // alone: "pong" still travels back below.
  EXPECT_TRUE(testing::at_end(*circuit.destination));
  write_now(*circuit.destination, "pong");
  ASSERT_TRUE(is_pending(circuit.relaying));
  EXPECT_EQ(read_available(*circuit.source), "pong");
  testing::close_now(*circuit.destination);
  // With both directions closed the circuit finishes as a success, not an error.
  EXPECT_TRUE(run(circuit.relaying));
}

TEST(CircuitRelayTest, ACircuitEndsPastItsByteCapOrWhenIdleAfterItsDuration) {
  CircuitFixture capped(10);
  ASSERT_TRUE(is_pending(capped.relaying));
  write_now(*capped.source, std::string(10, 'x'));
  ASSERT_TRUE(is_pending(capped.relaying));  // exactly the cap: still open
  // The eleventh byte goes past the cap of 10, so the circuit ends with an error where the tenth
  // left it open.
  write_now(*capped.source, "y");
  auto ended = run(capped.relaying);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().to_string(), "Max circuit bytes reached.");

  // A cap of 0 leaves time as the sole limit here: pending at 119 s, timed out at 119 + 1 = 120 s.
  CircuitFixture idle(0);
  ASSERT_TRUE(is_pending(idle.relaying));
  idle.timers->advance(std::chrono::seconds(119));
  ASSERT_TRUE(is_pending(idle.relaying));
  idle.timers->advance(std::chrono::seconds(1));
  auto timed_out = run(idle.relaying);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), IoErrorKind::TimedOut);
}

}  // namespace
}  // namespace corvetail::p2p::relay
