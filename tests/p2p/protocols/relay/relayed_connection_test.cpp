// A circuit's byte stream: the relay's trailing bytes come first, and an inbound circuit's
// acceptance goes out before the first bytes written.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/protocols/relay/client/relayed_connection.hpp"
#include "tests/p2p/core/stream_helpers.hpp"

namespace corvetail::p2p::relay::client {
namespace {

using testing::read_available;
using testing::write_now;

std::string as_text(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(RelayedConnectionTest, BytesBehindTheRelaysAnswerAreReadFirstAndInPieces) {
  auto [ours, relay] = memory_pipe();
  // These bytes stay in the pipe, while "abc" is handed to the connection separately as bytes that
  // were already read. The two sources must join up in that order without a gap.
  write_now(*relay, "-stream");
  RelayedConnection connection(std::move(ours), Bytes{'a', 'b', 'c'});
  CountingWaker waker;
  Context cx = waker.context();
  // Smaller than the three bytes handed over, so the first read fills it with "ab" and must leave
  // "c" for the next one. A connection that dropped the rest after one read would lose that byte.
  std::uint8_t small[2];
  auto first = connection.poll_read(cx, small);
  ASSERT_TRUE(first.is_ready() && first->has_value());
  EXPECT_EQ(as_text(ByteView(small, **first)), "ab");
  EXPECT_EQ(read_available(connection), "c-stream");
}

TEST(RelayedConnectionTest, TheFirstWriteOnAnInboundCircuitSendsTheAcceptanceFirst) {
  auto [ours, relay] = memory_pipe();
  const PeerId source = PeerId::random();
  // "early" travels in the same write as the request, so it may be read together with the frame.
  // It has to survive read_stop_request and accept, and come out as the circuit's first data.
  write_now(*relay, as_text(frame(encode_body(stop_connect(source, Limit{})))) + "early");
  auto announced = read_stop_request(std::move(ours));
  auto circuit = testing::poll_once(announced);
  ASSERT_TRUE(circuit && *circuit);
  RelayedConnection connection(accept(std::move(**circuit)));
  EXPECT_EQ(read_available(*relay), "");  // nothing is answered before the connection is used

  write_now(connection, "hello");
  EXPECT_EQ(read_available(*relay), as_text(frame(encode_body(stop_status(Status::Ok)))) + "hello");
  EXPECT_EQ(read_available(connection), "early");
}

TEST(RelayedConnectionTest, AFailedAcceptanceFailsTheOperation) {
  auto [ours, relay] = memory_pipe();
  write_now(*relay, as_text(frame(encode_body(stop_connect(PeerId::random(), Limit{})))));
  auto announced = read_stop_request(std::move(ours));
  auto circuit = testing::poll_once(announced);
  ASSERT_TRUE(circuit && *circuit);
  // The request has already been read by now, so the lost relay can show only when the acceptance
  // is written. accept itself reports nothing; the first poll_write does.
  relay.reset();  // the relay went away before the answer
  RelayedConnection connection(accept(std::move(**circuit)));
  CountingWaker waker;
  Context cx = waker.context();
  auto wrote = connection.poll_write(cx, as_bytes(std::string_view("x")));
  ASSERT_TRUE(wrote.is_ready());
  ASSERT_FALSE(wrote->has_value());
  EXPECT_EQ(wrote->error().kind(), IoErrorKind::Other);
  // The outer kind is the general Other, so the inner StopStreamError is what tells a caller that
  // the acceptance failed.
  EXPECT_TRUE(wrote->error().inner_as<StopStreamError>() != nullptr);
}

}  // namespace
}  // namespace corvetail::p2p::relay::client
