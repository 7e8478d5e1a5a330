/*
 * Tests the two halves of a ping as futures polled by hand: the side that sends a payload and
 * times its echo, and the side that sends back what it reads. The test holds the right end of a
 * memory pipe and plays the other party, and time moves when the manual timer is advanced. Success
 * hands the stream back so that it can carry the next exchange.
 */
#include "p2p/protocols/ping/ping_protocol.hpp"

#include <gtest/gtest.h>

#include "../../core/stream_helpers.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"

namespace corvetail::p2p::ping {
namespace {

using namespace std::chrono_literals;
using testing::close_now;
using testing::read_available;
using testing::write_now;

class PingProtocolTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  MemoryPipe pipe = memory_pipe();
  CountingWaker waker;
  Context cx = waker.context();
  PingPayload payload = random_ping_payload();

  // Moves the left end out of the pipe, so a test can call this once. The tests poll the future
  // before advancing the clock, since that poll sends the payload and starts the wait.
  BoxFuture<PingOutcome> start_ping() { return ping_exchange(std::move(pipe.left), payload, timers, 20s); }
  std::string payload_text() const { return std::string(reinterpret_cast<const char*>(payload.data()), payload.size()); }
};

TEST_F(PingProtocolTest, EchoGivesTheRoundTripAndKeepsTheStream) {
  auto ping = start_ping();
  ASSERT_TRUE(ping->poll(cx).is_pending());
  EXPECT_EQ(read_available(*pipe.right), payload_text());
  // The 3 ms between the sending poll and the one that reads the echo become the measured round
  // trip.
  timers->advance(3ms);
  write_now(*pipe.right, payload_text());
  auto outcome = ping->poll(cx);
  ASSERT_TRUE(outcome.is_ready());
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->rtt, 3ms);
  ASSERT_TRUE((*outcome)->stream);
}

TEST_F(PingProtocolTest, WrongEchoIsAPayloadMismatch) {
  auto ping = start_ping();
  ASSERT_TRUE(ping->poll(cx).is_pending());
  std::string wrong = payload_text();
  // The changed bit sits in byte 31, so comparing just the leading bytes would miss it.
  wrong[31] = static_cast<char>(wrong[31] ^ 1);
  write_now(*pipe.right, wrong);
  auto outcome = ping->poll(cx);
  ASSERT_TRUE(outcome.is_ready());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind(), PingFailure::Kind::Other);
  EXPECT_EQ(outcome->error().error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(outcome->error().error().to_string(), "Ping payload mismatch");
}

TEST_F(PingProtocolTest, SilentPeerTimesOutWhenTheTimeoutHasPassed) {
  auto ping = start_ping();
  ASSERT_TRUE(ping->poll(cx).is_pending());
  timers->advance(19s);
  EXPECT_TRUE(ping->poll(cx).is_pending());
  // Saving the count first ties the extra wake to the timer reaching 19 s + 1 s = 20 s. Without
  // that wake a real poller would not return to notice the time-out.
  int wakes = waker.count();
  timers->advance(1s);
  EXPECT_GT(waker.count(), wakes);
  auto outcome = ping->poll(cx);
  ASSERT_TRUE(outcome.is_ready());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind(), PingFailure::Kind::Timeout);
}

TEST_F(PingProtocolTest, AnswerAndTimeoutTogetherCountAsTheAnswer) {
  auto ping = start_ping();
  ASSERT_TRUE(ping->poll(cx).is_pending());
  (void)read_available(*pipe.right);
  // The echo and the deadline are both due before the next poll, which must prefer the echo: an
  // answer that has arrived is not thrown away because the poller came late.
  write_now(*pipe.right, payload_text());
  timers->advance(20s);
  auto outcome = ping->poll(cx);
  ASSERT_TRUE(outcome.is_ready());
  EXPECT_TRUE(outcome->has_value());
}

TEST_F(PingProtocolTest, EndBeforeTheWholeEchoIsUnexpectedEof) {
  auto ping = start_ping();
  ASSERT_TRUE(ping->poll(cx).is_pending());
  // A part of the echo followed by the end is a read error, neither a mismatch nor a time-out.
  write_now(*pipe.right, payload_text().substr(0, 10));
  close_now(*pipe.right);
  auto outcome = ping->poll(cx);
  ASSERT_TRUE(outcome.is_ready());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().error().kind(), IoErrorKind::UnexpectedEof);
}

TEST_F(PingProtocolTest, PongEchoesAndHandsTheStreamBack) {
  auto pong = pong_exchange(std::move(pipe.left));
  // With nothing to read yet, the answering side waits; this test sets it no time limit.
  ASSERT_TRUE(pong->poll(cx).is_pending());
  write_now(*pipe.right, payload_text());
  auto answered = pong->poll(cx);
  ASSERT_TRUE(answered.is_ready());
  ASSERT_TRUE(answered->has_value());
  EXPECT_EQ(read_available(*pipe.right), payload_text());

  // The first star opens the poll and the second the expected value, giving the stream itself.
  // Reusing it proves that it is still usable after one answer.
  auto next = pong_exchange(std::move(**answered));
  write_now(*pipe.right, payload_text().substr(0, 10));
  close_now(*pipe.right);
  auto failed = next->poll(cx);
  ASSERT_TRUE(failed.is_ready());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error().kind(), IoErrorKind::UnexpectedEof);
}

// Two draws could in principle be equal, but for random payloads of this length the chance is
// negligible.
TEST(PingPayload, IsRandom) { EXPECT_NE(random_ping_payload(), random_ping_payload()); }

}  // namespace
}  // namespace corvetail::p2p::ping
