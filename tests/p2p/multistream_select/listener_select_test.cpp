/*
 * Drives the answering side of multistream-select over an in-memory pipe, first against scripted
 * peers and finally against the real dialer. The listener expects the header, then answers list
 * requests and proposals until a name matches or the peer stops. The same fault can give a
 * different outcome depending on the last answer: after a refusal it counts as a failed
 * negotiation and leaves a trace line, elsewhere it is a protocol error. Buffer sizes are chosen
 * small in places, to make writes wait.
 */
#include "p2p/multistream_select/listener_select.hpp"

#include <gtest/gtest.h>

#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/dialer_select.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/core/stream_helpers.hpp"
#include "tests/p2p/multistream_select/wire.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;

// Gives the result as text, so that agreement, failure and waiting can all be compared in one
// table column.
std::string outcome(Poll<NegotiationResult>& polled) {
  if (polled.is_pending()) return "pending";
  if (!polled->has_value()) return polled->error().debug();
  return "agreed " + std::to_string(polled->value().protocol_index);
}

struct ListenerCase {
  const char* title;
  std::vector<std::string> names;
  std::string peer_sends;
  bool peer_closes;
  std::string expected_outcome;
  std::string expected_wire;
  std::vector<std::string> expected_trace;  // "Listener:" lines at trace level
};

TEST(ListenerSelect, AnswersAsTheWireScriptSays) {
  // The explicit size 8 covers two entries of four bytes: the length 03 and the three bytes "/a"
  // plus newline.
  const std::string list_a_c = line(std::string("\x03/a\n\x03/c\n", 8));
  const std::string empty_list = line("");
  const std::string eof_line = "trace Listener: Negotiation failed with EOF after protocol rejection.";
  const std::string invalid_line = "trace Listener: Negotiation failed with invalid message after protocol rejection.";
  // Invalid names are left out of the list, and if none is valid the reply is an empty list. Names
  // match by exact bytes, so /A is refused for /a, and of two equal names the first index wins.
  // The header is required once: a second one, or another message in its place, is an invalid
  // message. The lone byte 05 announces five bytes that never come. After a refusal this gives
  // Failed with the EOF trace, but after ls or directly after the header it is an UnexpectedEof
  // error. A close between frames is a plain Failed without trace.
  const ListenerCase cases[] = {
      {"ls skips invalid names", {"/a", "b", "/c"}, kHeaderFrame + kLsFrame, true, "Failed", kHeaderFrame + list_a_c, {}},
      {"no valid names", {"x"}, kHeaderFrame + line("/x") + kLsFrame, true, "Failed",
       kHeaderFrame + kNaFrame + empty_list, {}},
      {"same name twice: first entry", {"/a", "/a"}, kHeaderFrame + line("/a"), false, "agreed 0",
       kHeaderFrame + line("/a"), {}},
      {"letter case differs", {"/a"}, kHeaderFrame + line("/A"), false, "pending", kHeaderFrame + kNaFrame, {}},
      {"ls, ls, refused, agreed", {"/x", "/a"}, kHeaderFrame + kLsFrame + kLsFrame + line("/b") + line("/a"), false,
       "agreed 1",
       kHeaderFrame + line(std::string("\x03/x\n\x03/a\n", 8)) + line(std::string("\x03/x\n\x03/a\n", 8)) + kNaFrame +
           line("/a"),
       {}},
      {"header twice", {"/a"}, kHeaderFrame + kHeaderFrame, false, "ProtocolError(InvalidMessage)", kHeaderFrame, {}},
      {"first message not the header", {"/a"}, line("/a"), false, "ProtocolError(InvalidMessage)", "", {}},
      {"closed before the header", {"/a"}, "", true, "Failed", "", {}},
      {"na from the peer", {"/a"}, kHeaderFrame + kNaFrame, false, "ProtocolError(InvalidMessage)", kHeaderFrame, {}},
      {"closed between frames after na", {"/a"}, kHeaderFrame + line("/b"), true, "Failed", kHeaderFrame + kNaFrame, {}},
      {"ended inside a frame after na", {"/a"}, kHeaderFrame + line("/b") + "\x05", true, "Failed",
       kHeaderFrame + kNaFrame, {eof_line}},
      {"invalid message after na", {"/a"}, kHeaderFrame + line("/b") + frame("na"), false, "Failed",
       kHeaderFrame + kNaFrame, {invalid_line}},
      {"ended inside a frame after ls", {"/a"}, kHeaderFrame + kLsFrame + "\x05", true,
       "ProtocolError(IoError(UnexpectedEof: unexpected end of file))", kHeaderFrame + line("\x03/a\n"), {}},
      {"closed between frames after ls", {"/a"}, kHeaderFrame + kLsFrame, true, "Failed",
       kHeaderFrame + line("\x03/a\n"), {}},
      {"ended inside the first frame after the header", {"/a"}, kHeaderFrame + "\x05", true,
       "ProtocolError(IoError(UnexpectedEof: unexpected end of file))", kHeaderFrame, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // A new capture for each case, so that trace lines of earlier rows cannot count for this one.
    LogCapture logs;
    auto pipe = memory_pipe();
    AsyncStream& peer = *pipe.right;
    write_now(peer, c.peer_sends);
    if (c.peer_closes) close_now(peer);
    auto listener = listener_select(std::move(pipe.left), c.names);
    CountingWaker waker;
    Context cx = waker.context();
    auto polled = listener.poll(cx);
    EXPECT_EQ(outcome(polled), c.expected_outcome);
    EXPECT_EQ(read_available(peer), c.expected_wire);
    std::vector<std::string> traces;
    for (auto& l : logs.lines_with("trace Listener:")) traces.push_back(l);
    // Compared for the empty lists too, so a trace line in a case that expects none is a failure.
    EXPECT_EQ(traces, c.expected_trace);
  }
}

// The warning comes from creating the listener, without a poll. The capture therefore has to exist
// before listener_select is called.
TEST(ListenerSelect, WarnsOnceForEachInvalidName) {
  LogCapture logs;
  auto pipe = memory_pipe();
  auto listener = listener_select(std::move(pipe.left), {"/a", "b", "/c"});
  EXPECT_EQ(logs.lines_with("Ignoring"),
            std::vector<std::string>{"warning Listener: Ignoring invalid protocol: b due to A protocol (name) is invalid."});
}

// A lazy dialer may send protocol data straight after its proposal, before it has seen an answer.
// The listener may have these bytes at hand while negotiating, and must leave them readable on the
// stream it returns.
TEST(ListenerSelect, ProtocolDataAfterAnOptimisticProposalStaysForTheProtocol) {
  auto pipe = memory_pipe();
  write_now(*pipe.right, kHeaderFrame + line("/a") + "hello");
  auto listener = listener_select(std::move(pipe.left), {"/a"});
  CountingWaker waker;
  Context cx = waker.context();
  auto polled = listener.poll(cx);
  ASSERT_EQ(outcome(polled), "agreed 0");
  EXPECT_EQ(read_available(*pipe.right), kHeaderFrame + line("/a"));
  EXPECT_EQ(read_available(*polled->value().stream), "hello");
}

TEST(ListenerSelect, ConfirmationIsFlushedBeforeCompletion) {
  // Two bytes remain free after the header, fewer than the confirmation needs, so the listener
  // cannot finish until the peer reads.
  auto pipe = memory_pipe(kHeaderFrame.size() + 2);  // room for the header, not the confirmation
  write_now(*pipe.right, kHeaderFrame);
  auto listener = listener_select(std::move(pipe.left), {"/a"});
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_TRUE(listener.poll(cx).is_pending());
  write_now(*pipe.right, line("/a"));
  // The proposal is known and accepted by now, but the result is held back because the
  // confirmation has not gone out in full.
  EXPECT_TRUE(listener.poll(cx).is_pending());
  // Reading makes room for the rest. The bytes from before and after the last poll are joined,
  // since the confirmation may be split between them.
  std::string wire = read_available(*pipe.right);
  auto polled = listener.poll(cx);
  ASSERT_EQ(outcome(polled), "agreed 0");
  wire += read_available(*pipe.right);
  EXPECT_EQ(wire, kHeaderFrame + line("/a"));
}

// Both sides as this stack runs them, driven in turn until both are done.
TEST(DialerAndListener, AgreeOnTheFirstCommonName) {
  for (Version version : {Version::V1, Version::V1Lazy}) {
    auto pipe = memory_pipe(32);  // small, so both sides meet pending writes
    // The dialer's order decides. /x is refused, then /yamux/1.0.0 is accepted, although the
    // listener names /noise first. Each side reports the index in its own list, which is 1 for
    // both.
    auto dialer = dialer_select(std::move(pipe.left), {"/x", "/yamux/1.0.0", "/noise"}, version);
    auto listener = listener_select(std::move(pipe.right), {"/noise", "/yamux/1.0.0"});
    CountingWaker waker;
    Context cx = waker.context();
    std::optional<NegotiationResult> dialed, accepted;
    // The limit turns a deadlock between the two sides into a failed assertion instead of a test
    // that hangs.
    for (int round = 0; round < 100 && !(dialed && accepted); ++round) {
      // A finished negotiation must not be polled again, so each side is driven only until it has
      // a result. If the dialed stream still has negotiation left, flushing it keeps that moving
      // while the listener catches up.
      if (!dialed) {
        auto polled = dialer.poll(cx);
        if (polled.is_ready()) dialed = polled.take();
      } else if (!dialed->value().stream->is_completed()) {
        (void)dialed->value().stream->poll_flush(cx);
      }
      if (!accepted) {
        auto polled = listener.poll(cx);
        if (polled.is_ready()) accepted = polled.take();
      }
    }
    ASSERT_TRUE(dialed && accepted);
    ASSERT_TRUE(dialed->has_value());
    ASSERT_TRUE(accepted->has_value());
    EXPECT_EQ(dialed->value().protocol_index, 1u);
    EXPECT_EQ(accepted->value().protocol_index, 1u);
  }
}

// The peer closes before sending a header, so the first poll is ready with a failure. The second
// poll has to end the process, just as on the dialing side.
TEST(ListenerSelectDeathTest, DrivingAfterTheOutcomeIsAProgramFault) {
  auto pipe = memory_pipe();
  close_now(*pipe.right);
  auto listener = listener_select(std::move(pipe.left), {"/a"});
  CountingWaker waker;
  Context cx = waker.context();
  ASSERT_TRUE(listener.poll(cx).is_ready());
  EXPECT_DEATH((void)listener.poll(cx), "State::poll called after completion");
}

}  // namespace
}  // namespace corvetail::p2p
