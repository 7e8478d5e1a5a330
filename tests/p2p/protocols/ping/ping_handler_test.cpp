/*
 * Exercises one connection's ping handler without a network or a real clock. A test polls the
 * handler until it asks for an outbound stream, hands it one end of a memory pipe, then plays the
 * peer on the other end while a manual timer moves time. Since nothing runs between polls, a
 * change to the clock or the pipe shows up at the next poll.
 */
#include "p2p/protocols/ping/ping_handler.hpp"

#include <gtest/gtest.h>

#include "../../core/log_capture.hpp"
#include "../../core/stream_helpers.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/negotiated.hpp"

namespace corvetail::p2p::ping {
namespace {

using namespace std::chrono_literals;
using testing::close_now;
using testing::read_available;
using testing::write_now;
using Event = Handler::Event;
using ConnEvent = ConnectionEventOf<Handler>;
using Failure = StreamUpgradeFailure<Infallible>;

// A pending poll counts as no request, so this can be asserted on without checking readiness
// first.
bool is_stream_request(const Poll<Event>& polled) {
  return polled.is_ready() && std::holds_alternative<Event::OutboundStreamRequest>(polled->value);
}

// The pointer reaches into the poll result, so the callers keep that result in a local for as long
// as they read the report. Null stands both for a pending poll and for an event of another kind.
const PingResult* report_of(const Poll<Event>& polled) {
  if (polled.is_pending()) return nullptr;
  auto* notify = std::get_if<Event::Notify>(&polled->value);
  return notify ? &notify->event : nullptr;
}

// Member order matters: the handler is built from the timers and the context from the waker, so
// both sources are declared first.
class PingHandlerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  Handler handler{PingConfig{15s, 20s}, timers};
  CountingWaker waker;
  Context cx = waker.context();

  /// Hands the handler a negotiated outbound stream; returns the peer's end.
  std::unique_ptr<MemoryPipeEnd> negotiate_outbound() {
    auto pipe = memory_pipe();
    // The stream is passed in as already negotiated, so the peer's end sees ping payloads and no
    // protocol selection bytes. That is what lets echo() insist on an exact size.
    handler.on_connection_event(ConnEvent(ConnEvent::OutboundNegotiated{Negotiated::completed(std::move(pipe.left)), {}}));
    return std::move(pipe.right);
  }
  std::unique_ptr<MemoryPipeEnd> negotiate_inbound() {
    auto pipe = memory_pipe();
    handler.on_connection_event(ConnEvent(ConnEvent::InboundNegotiated{Negotiated::completed(std::move(pipe.left)), {}}));
    return std::move(pipe.right);
  }
  void fail_outbound(Failure failure) {
    // Stands in for a stream request that came to nothing, so the handler gets the failure and no
    // stream.
    handler.on_connection_event(ConnEvent(ConnEvent::OutboundUpgradeError{{}, std::move(failure)}));
  }
  /// Polls until the handler yields something or is pending.
  Poll<Event> poll() { return handler.poll(cx); }
  /// The peer answers the ping it has received with `flip` changing the echo.
  void echo(MemoryPipeEnd& peer, bool flip = false) {
    // Reading drains the pipe, so a later read sees just the bytes of a later ping. A failed
    // ASSERT here leaves this helper but not the test that called it.
    std::string ping = read_available(peer);
    ASSERT_EQ(ping.size(), kPingPayloadSize);
    // One changed bit is enough to make the echo differ from what was sent.
    if (flip) ping[0] = static_cast<char>(ping[0] ^ 1);
    write_now(peer, ping);
  }
};

TEST_F(PingHandlerTest, PingsAtOnceThenEveryIntervalOnTheSameStream) {
  ASSERT_TRUE(is_stream_request(poll()));
  // With one request outstanding, a second poll must not ask for another stream.
  EXPECT_TRUE(poll().is_pending());
  auto peer = negotiate_outbound();
  // This poll sends the ping. The clock moves 5 ms before the echo is read, which gives the round
  // trip of 5 ms expected below.
  EXPECT_TRUE(poll().is_pending());
  timers->advance(5ms);
  echo(*peer);
  auto reported = poll();
  ASSERT_TRUE(report_of(reported) && report_of(reported)->has_value());
  EXPECT_EQ(**report_of(reported), 5ms);

  EXPECT_TRUE(poll().is_pending());
  // At 14 s after the answer nothing may have been sent; one more second completes the 15 s
  // interval.
  timers->advance(14s);
  EXPECT_TRUE(poll().is_pending());
  EXPECT_EQ(read_available(*peer), "");
  timers->advance(1s);
  EXPECT_TRUE(poll().is_pending());  // the second ping went out on the kept stream
  echo(*peer);
  auto second = poll();
  ASSERT_TRUE(report_of(second) && report_of(second)->has_value());
}

TEST_F(PingHandlerTest, RefusedProtocolIsReportedOnceThenSilence) {
  ASSERT_TRUE(is_stream_request(poll()));
  fail_outbound(Failure::negotiation_failed());
  auto reported = poll();
  ASSERT_TRUE(report_of(reported));
  EXPECT_EQ(report_of(reported)->error().kind(), PingFailure::Kind::Unsupported);
  // Each round skips 60 s, four intervals of 15 s, and must bring neither a new stream request nor
  // a second report.
  for (int i = 0; i < 3; ++i) {
    timers->advance(60s);
    EXPECT_TRUE(poll().is_pending());
  }
}

TEST_F(PingHandlerTest, FirstFailureIsSilentLaterOnesReportedSuccessResets) {
  // Three failed negotiations (each retried at once), then a working stream.
  int failure_reports = 0;
  // The first round yields a request and its failure stays silent. The second yields a request at
  // once, and its failure is reported at the start of the third, before that round's request. The
  // third failure is reported after the loop, so three failures make two reports.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto polled = poll();
    if (report_of(polled)) {
      ++failure_reports;
      EXPECT_EQ(report_of(polled)->error().error().to_string(), "ping protocol negotiation timed out");
      polled = poll();
    }
    ASSERT_TRUE(is_stream_request(polled)) << attempt;
    fail_outbound(Failure::timeout());
  }
  auto polled = poll();
  ASSERT_TRUE(report_of(polled));
  ++failure_reports;
  ASSERT_TRUE(is_stream_request(poll()));
  auto peer = negotiate_outbound();
  EXPECT_TRUE(poll().is_pending());
  echo(*peer);
  auto success = poll();
  ASSERT_TRUE(report_of(success) && report_of(success)->has_value());
  EXPECT_EQ(failure_reports, 2);

  // After the success the next failure is silent again.
  timers->advance(15s);
  EXPECT_TRUE(poll().is_pending());
  // The success cleared the failure count, so this mismatch counts as a first failure and the poll
  // stays pending.
  echo(*peer, /*flip=*/true);
  EXPECT_TRUE(poll().is_pending());
}

TEST_F(PingHandlerTest, MismatchCostsTheStreamAndTheNextPingWaitsAnInterval) {
  ASSERT_TRUE(is_stream_request(poll()));
  auto peer = negotiate_outbound();
  EXPECT_TRUE(poll().is_pending());
  echo(*peer, /*flip=*/true);
  EXPECT_TRUE(poll().is_pending());  // first failure: silent
  timers->advance(14s);
  EXPECT_TRUE(poll().is_pending());
  timers->advance(1s);
  // A new stream is requested because the mismatch gave up the old one, and it comes at 14 s + 1
  // s, not at once as after a failed negotiation.
  ASSERT_TRUE(is_stream_request(poll()));
  auto second_peer = negotiate_outbound();
  EXPECT_TRUE(poll().is_pending());
  // No success came in between, so this is the second failure in a row and is reported.
  echo(*second_peer, /*flip=*/true);
  auto reported = poll();
  ASSERT_TRUE(report_of(reported));
  EXPECT_EQ(report_of(reported)->error().kind(), PingFailure::Kind::Other);
  EXPECT_EQ(report_of(reported)->error().error().to_string(), "Ping payload mismatch");
}

TEST_F(PingHandlerTest, UnansweredPingTimesOutAndTheNextStreamComesAnIntervalLater) {
  ASSERT_TRUE(is_stream_request(poll()));
  auto peer = negotiate_outbound();
  EXPECT_TRUE(poll().is_pending());
  timers->advance(20s);
  EXPECT_TRUE(poll().is_pending());  // Timeout, the first failure: silent
  // The interval starts when the time-out is noticed at 20 s, so the next request is due at 35 s:
  // nothing 1 ms before, the request on the mark.
  timers->advance(15s - 1ms);
  EXPECT_TRUE(poll().is_pending());
  timers->advance(1ms);
  EXPECT_TRUE(is_stream_request(poll()));
}

TEST_F(PingHandlerTest, AnswersInboundPingsAndDropsABrokenInboundStream) {
  testing::LogCapture log;
  // Takes the outbound request out of the way, so that later polls are pending unless inbound work
  // yields an event.
  ASSERT_TRUE(is_stream_request(poll()));
  auto first = negotiate_inbound();
  auto second = negotiate_inbound();  // replaces the first
  std::string ping(kPingPayloadSize, 'p');
  write_now(*second, ping);
  EXPECT_TRUE(poll().is_pending());
  EXPECT_EQ(read_available(*second), ping);
  EXPECT_EQ(read_available(*first), "");
  EXPECT_EQ(log.lines_with("answered inbound ping from peer").size(), 1u);

  // A second ping on the same stream shows that the handler goes on answering after the first.
  write_now(*second, ping);
  EXPECT_TRUE(poll().is_pending());
  EXPECT_EQ(read_available(*second), ping);

  // Ten bytes and then the end leave a payload incomplete. The handler logs the error, and the
  // poll yields no event for it.
  write_now(*second, ping.substr(0, 10));
  close_now(*second);
  EXPECT_TRUE(poll().is_pending());
  EXPECT_EQ(log.lines_with("Inbound ping error: ").size(), 1u);
}

}  // namespace
}  // namespace corvetail::p2p::ping
