/*
 * Drives the dialing side of multistream-select by hand over an in-memory pipe, with the test
 * playing the peer on the right end. Peer input is written in advance, the negotiation is polled,
 * and the outcome and the bytes sent are compared with a script. Plain and lazy versions differ in
 * when they report agreement and what has been written by then. Further tests cover waking,
 * logging, release of the stream on failure and the ban on polling after completion.
 */
#include "p2p/multistream_select/dialer_select.hpp"

#include <gtest/gtest.h>

#include "p2p/core/memory_pipe.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/core/stream_helpers.hpp"
#include "tests/p2p/multistream_select/wire.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;

/// "agreed <index>", "pending", or the error's debug form.
std::string dialer_outcome(Poll<NegotiationResult>& polled) {
  if (polled.is_pending()) return "pending";
  if (!polled->has_value()) return polled->error().debug();
  return "agreed " + std::to_string(polled->value().protocol_index);
}

// One scripted conversation: what the peer says up front, and what must have come of it after a
// single poll.
struct DialerCase {
  const char* title;
  std::vector<std::string> names;
  Version version;
  std::string peer_sends;  // written before the first drive
  bool peer_closes;
  std::string expected_outcome;
  std::string expected_wire;  // what the peer has received after the drive
};

TEST(DialerSelect, NegotiatesAsTheWireScriptSays) {
  // Names are offered in order, each after the previous one was refused. In the lazy version the
  // last remaining name is agreed without waiting or writing: with /a alone the wire stays empty,
  // and after /a is refused, /b is agreed though its line has not been sent. A name is validated
  // when its turn comes, so the invalid "b" does no harm until /a has been turned down. A missing
  // or repeated header from the peer is tolerated, but an unrelated name, ls or a list is an
  // invalid message.
  const DialerCase cases[] = {
      {"no names", {}, Version::V1, "", false, "Failed", ""},
      {"one name, plain", {"/a"}, Version::V1, kHeaderFrame + line("/a"), false, "agreed 0", kHeaderFrame + line("/a")},
      {"plain waits for the answer", {"/a"}, Version::V1, "", false, "pending", kHeaderFrame + line("/a")},
      {"one name, lazy: nothing written yet", {"/a"}, Version::V1Lazy, "", false, "agreed 0", ""},
      {"lazy, first refused", {"/a", "/b"}, Version::V1Lazy, kHeaderFrame + kNaFrame, false, "agreed 1",
       kHeaderFrame + line("/a")},
      {"confirmation without header", {"/a"}, Version::V1, line("/a"), false, "agreed 0", kHeaderFrame + line("/a")},
      {"header twice", {"/a"}, Version::V1, kHeaderFrame + kHeaderFrame + line("/a"), false, "agreed 0",
       kHeaderFrame + line("/a")},
      {"other name confirmed", {"/a"}, Version::V1, kHeaderFrame + line("/b"), false, "ProtocolError(InvalidMessage)",
       kHeaderFrame + line("/a")},
      {"na to the last name", {"/a"}, Version::V1, kHeaderFrame + kNaFrame, false, "Failed", kHeaderFrame + line("/a")},
      {"refused then second plain", {"/a", "/b"}, Version::V1, kHeaderFrame + kNaFrame + line("/b"), false,
       "agreed 1", kHeaderFrame + line("/a") + line("/b")},
      {"peer closes", {"/a"}, Version::V1, "", true, "Failed", kHeaderFrame + line("/a")},
      {"invalid name when due", {"/a", "b"}, Version::V1, kHeaderFrame + kNaFrame, false,
       "ProtocolError(InvalidProtocol)", kHeaderFrame + line("/a")},
      {"ls from the peer", {"/a"}, Version::V1, kLsFrame, false, "ProtocolError(InvalidMessage)",
       kHeaderFrame + line("/a")},
      {"list from the peer", {"/a"}, Version::V1, line("\x03/a\n"), false, "ProtocolError(InvalidMessage)",
       kHeaderFrame + line("/a")},
      {"bad frame", {"/a"}, Version::V1, "\x80\x80", false,
       "ProtocolError(IoError(InvalidData: Maximum frame length exceeded))", kHeaderFrame + line("/a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto pipe = memory_pipe();
    AsyncStream& peer = *pipe.right;
    write_now(peer, c.peer_sends);
    // Closing ends the peer's sending side, yet the peer can still read what the dialer wrote, as
    // the "peer closes" row expects.
    if (c.peer_closes) close_now(peer);
    auto dialer = dialer_select(std::move(pipe.left), c.names, c.version);
    CountingWaker waker;
    Context cx = waker.context();
    // One poll is enough to handle all the input waiting in the pipe, including a refusal and the
    // proposal that follows it.
    auto polled = dialer.poll(cx);
    EXPECT_EQ(dialer_outcome(polled), c.expected_outcome);
    EXPECT_EQ(read_available(peer), c.expected_wire);
  }
}

TEST(DialerSelect, FailureDropsTheStream) {
  auto pipe = memory_pipe();
  write_now(*pipe.right, kHeaderFrame + kNaFrame);
  auto dialer = dialer_select(std::move(pipe.left), {"/a"}, Version::V1);
  CountingWaker waker;
  Context cx = waker.context();
  auto polled = dialer.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  EXPECT_EQ(polled->error().to_string(), "Protocol negotiation failed.");
  // Drains the header and the proposal first, so that the next check meets the end of the stream.
  // The dialer object is still alive here, so it must have let go of its end when it failed, not
  // when it is destroyed.
  read_available(*pipe.right);
  EXPECT_TRUE(at_end(*pipe.right));
}

TEST(DialerSelect, ErrorTexts) {
  EXPECT_EQ(NegotiationError::failed().to_string(), "Protocol negotiation failed.");
  EXPECT_EQ(NegotiationError::protocol(ProtocolError::invalid_message()).to_string(),
            "Protocol error: Received an invalid message.");
}

TEST(DialerSelect, WakesWhenTheAnswerArrivesAndLogsEachStep) {
  LogCapture logs;
  auto pipe = memory_pipe();
  auto dialer = dialer_select(std::move(pipe.left), {"/a", "/b"}, Version::V1);
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_TRUE(dialer.poll(cx).is_pending());
  write_now(*pipe.right, kHeaderFrame + kNaFrame);
  // The pending poll registered the waker, and the peer's write must trigger it exactly once.
  EXPECT_EQ(waker.count(), 1);
  // The refusal is consumed and /b is proposed within this poll, which is then pending again for
  // the second answer.
  EXPECT_TRUE(dialer.poll(cx).is_pending());
  write_now(*pipe.right, line("/b"));
  auto polled = dialer.poll(cx);
  ASSERT_EQ(dialer_outcome(polled), "agreed 1");
  // In the plain version the confirmation has already been read, so the stream has no negotiation
  // left to finish.
  EXPECT_TRUE(polled->value().stream->is_completed());
  EXPECT_EQ(logs.lines_with("Dialer:"),
            (std::vector<std::string>{"debug Dialer: Proposed protocol protocol=/a",
                                      "debug Dialer: Received rejection of protocol protocol=/a",
                                      "debug Dialer: Proposed protocol protocol=/b",
                                      "debug Dialer: Received confirmation for protocol protocol=/b"}));
}

// An empty name list fails on the first poll, which is the shortest way to a finished negotiation.
// Polling it again ends the process, so callers must stop after a ready result.
TEST(DialerSelectDeathTest, DrivingAfterTheOutcomeIsAProgramFault) {
  auto pipe = memory_pipe();
  auto dialer = dialer_select(std::move(pipe.left), {}, Version::V1);
  CountingWaker waker;
  Context cx = waker.context();
  ASSERT_TRUE(dialer.poll(cx).is_ready());
  EXPECT_DEATH((void)dialer.poll(cx), "State::poll called after completion");
}

}  // namespace
}  // namespace corvetail::p2p
