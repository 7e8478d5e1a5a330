/*
 * Checks what a dialer's stream does when it is handed out before the listener has answered. The
 * fixture gets such a stream from a single V1Lazy proposal of "/a" over an in-memory pipe; its
 * tests then act on one end and compare raw frames at the other. The first read settles the
 * negotiation: it gives the caller the bytes behind the confirmation, or turns the answer into an
 * IoError. Two tests outside the fixture cover a transport that accepts zero bytes and a stream
 * that starts out completed.
 */
#include "p2p/multistream_select/negotiated.hpp"

#include <gtest/gtest.h>

#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/dialer_select.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/core/stream_helpers.hpp"
#include "tests/p2p/multistream_select/wire.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;

// A dialer that proposed "/a" optimistically; `peer` is the listener's end.
struct Optimistic : ::testing::Test {
  // Members are initialised in this order and depend on it: start() moves the left end out of pipe
  // and polls with cx, so stream comes last. peer refers to the right end, which pipe goes on
  // owning.
  MemoryPipe pipe = memory_pipe();
  AsyncStream& peer = *pipe.right;
  CountingWaker waker;
  Context cx = waker.context();
  std::unique_ptr<Negotiated> stream = start(std::move(pipe.left));

  std::unique_ptr<Negotiated> start(StreamBox own_end) {
    auto dialer = dialer_select(std::move(own_end), {"/a"}, Version::V1Lazy);
    // One poll has to be enough, as the result is unwrapped unchecked: with a single V1Lazy
    // proposal the dialer is ready before the peer has sent anything.
    auto polled = dialer.poll(cx);
    return std::move(polled->value().stream);
  }

  /// What one read gives: the bytes, or the error's debug form.
  std::string read_once() {
    std::uint8_t buffer[64];
    auto got = stream->poll_read(cx, buffer);
    if (got.is_pending()) return "pending";
    if (!got->has_value()) return got->error().debug();
    return std::string(as_text(ByteView(buffer, **got)));
  }
};

TEST_F(Optimistic, ProposalPrecedesTheProtocolBytes) {
  EXPECT_FALSE(stream->is_completed());
  // The count covers the caller's 4 bytes alone. The wire carries 20 bytes of header frame, 4 of
  // proposal and then these 4.
  ASSERT_EQ(**stream->poll_write(cx, as_bytes("data")), 4u);
  EXPECT_EQ(read_available(peer), kHeaderFrame + line("/a") + "data");
}

TEST_F(Optimistic, ListenerAnswersDecideTheFirstRead) {
  struct Case {
    const char* title;
    std::string peer_sends;
    bool peer_closes;
    std::string first_read;
  };
  // The malformed frame sets the continuation bit in both prefix bytes, so its length would need a
  // third. In the malformed list the first entry claims 9 bytes where 4 follow.
  const Case cases[] = {
      {"header then confirmation", kHeaderFrame + line("/a") + "reply", false, "reply"},
      {"confirmation without header", line("/a") + "reply", false, "reply"},
      {"two headers", kHeaderFrame + kHeaderFrame + line("/a"), false, "Other: Protocol negotiation failed."},
      {"na", kHeaderFrame + kNaFrame, false, "Other: Protocol negotiation failed."},
      {"another name", kHeaderFrame + line("/b"), false, "Other: Protocol negotiation failed."},
      {"end before any answer", "", true, "UnexpectedEof: unexpected end of file"},
      {"malformed frame", "\x80\x80", false, "InvalidData: Maximum frame length exceeded"},
      {"malformed list", kHeaderFrame + line("\x09/a\n"), false, "InvalidData: invalid data"},
      {"nothing yet", "", false, "pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto fresh = memory_pipe();
    AsyncStream& remote = *fresh.right;
    // read_once() reads the member, so each row replaces it; a stream that failed in one row
    // cannot serve the next.
    stream = start(std::move(fresh.left));
    write_now(remote, c.peer_sends);
    if (c.peer_closes) close_now(remote);
    EXPECT_EQ(read_once(), c.first_read);
    // Reading alone sends the proposal, without a write or flush by the caller and whatever the
    // answer was.
    EXPECT_EQ(read_available(remote), kHeaderFrame + line("/a"));
  }
}

TEST_F(Optimistic, FailedConfirmationLeavesAnInvalidStreamThatOnlyAnswersErrors) {
  write_now(peer, kHeaderFrame + kNaFrame);
  EXPECT_EQ(read_once(), "Other: Protocol negotiation failed.");
  // The negotiation error is reported once. From then on read, write and close give the same
  // invalid-state error.
  EXPECT_EQ(read_once(), "Other: Negotiated: Invalid state");
  auto wrote = stream->poll_write(cx, as_bytes("x"));
  EXPECT_EQ(wrote->error().debug(), "Other: Negotiated: Invalid state");
  EXPECT_EQ(stream->poll_close(cx)->error().debug(), "Other: Negotiated: Invalid state");
}

TEST_F(Optimistic, FailedErrorKeepsItsNegotiationErrorInside) {
  write_now(peer, kNaFrame);
  std::uint8_t buffer[8];
  auto got = stream->poll_read(cx, buffer);
  const auto* inner = got->error().inner_as<NegotiationError>();
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->is_failed());
}

TEST_F(Optimistic, CloseWithoutReadingWritesTheProposalAndSucceeds) {
  LogCapture logs;
  // No answer has arrived, and close does not wait for one: it is ready on the first poll.
  auto closed = stream->poll_close(cx);
  ASSERT_TRUE(closed.is_ready());
  EXPECT_TRUE(closed->has_value());
  EXPECT_EQ(read_available(peer), kHeaderFrame + line("/a"));
  EXPECT_TRUE(at_end(peer));
  EXPECT_EQ(logs.lines_with("Stream closed").size(), 1u);
}

TEST_F(Optimistic, ConfirmationIsLoggedOnce) {
  LogCapture logs;
  // Confirmation and data arrive in one piece; the "x" behind the confirmation must reach the
  // caller.
  write_now(peer, line("/a") + "x");
  EXPECT_EQ(read_once(), "x");
  EXPECT_EQ(logs.lines_with("Negotiated:"),
            std::vector<std::string>{"debug Negotiated: Received confirmation for protocol protocol=/a"});
}

TEST(NegotiatedWriteZero, ReadingGoesOnAfterAZeroWriteOfTheProposal) {
  CountingWaker waker;
  Context cx = waker.context();
  for (bool answer_is_na : {true, false}) {
    auto pipe = memory_pipe();
    auto zero = std::make_unique<ZeroWriteStream>(std::move(pipe.left));
    ZeroWriteStream& writes = *zero;
    auto dialer = dialer_select(std::move(zero), {"/a"}, Version::V1Lazy);
    auto stream = std::move(dialer.poll(cx)->value().stream);
    // Switched on only after the dialer's poll, through the reference taken before the move, so
    // that the read is what meets the zero write.
    writes.zero_writes = true;
    write_now(*pipe.right, answer_is_na ? kNaFrame : line("/a"));
    std::uint8_t buffer[8];
    auto got = stream->poll_read(cx, buffer);
    ASSERT_TRUE(got.is_ready());
    ASSERT_FALSE(got->has_value());
    // "na" is still read and reported; a confirmation cannot complete while the proposal
    // was never written, and ends as an error rather than a silent loss.
    EXPECT_EQ(got->error().to_string(),
              answer_is_na ? "Protocol negotiation failed." : "negotiation frames left unwritten");
  }
}

TEST(NegotiatedCompleted, PassesEveryOperationThrough) {
  auto pipe = memory_pipe();
  auto stream = Negotiated::completed(std::move(pipe.left));
  CountingWaker waker;
  Context cx = waker.context();
  std::uint8_t buffer[8];
  EXPECT_TRUE(stream->poll_read(cx, buffer).is_pending());
  EXPECT_EQ(**stream->poll_write(cx, as_bytes("abc")), 3u);
  EXPECT_TRUE(stream->poll_flush(cx)->has_value());
  EXPECT_EQ(read_available(*pipe.right), "abc");
  write_now(*pipe.right, "xyz");
  EXPECT_EQ(**stream->poll_read(cx, buffer), 3u);
  EXPECT_TRUE(stream->poll_close(cx)->has_value());
  EXPECT_TRUE(at_end(*pipe.right));
}

}  // namespace
}  // namespace corvetail::p2p
