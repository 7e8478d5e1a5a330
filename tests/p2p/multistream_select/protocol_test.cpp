/*
 * Pins down the negotiation wire format in two layers. The first half encodes and decodes single
 * message payloads and checks the rules for protocol names and the conversion of errors. The
 * second half sends payloads through LengthDelimited, which puts a length prefix of one or two
 * bytes in front of each, and watches the raw bytes at the other end of a pipe. Sending goes from
 * start_send, which queues, to poll_ready or poll_flush, which write; into_inner then gives the
 * stream back, provided no queued bytes remain.
 */
#include "p2p/multistream_select/protocol.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/message_stream.hpp"
#include "tests/p2p/core/stream_helpers.hpp"
#include "tests/p2p/multistream_select/wire.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;

// The result is dereferenced unchecked, so text must be a valid name, starting with a slash.
ProtocolName name(std::string text) { return *ProtocolName::from_text(std::move(text)); }

std::string encoded(const MultistreamMessage& message) {
  Bytes out;
  message.encode(out);
  return std::string(as_text(out));
}

/// The decoded message's debug form, or the error's.
std::string decoded(std::string_view payload) {
  auto message = MultistreamMessage::decode(as_bytes(payload));
  if (!message) return message.error().debug() + " " + message.error().to_string();
  return message->debug();
}

TEST(MultistreamMessage, EncodesEveryVariantByteForByte) {
  EXPECT_EQ(encoded(MultistreamMessage::Header{}), "/multistream/1.0.0\n");
  EXPECT_EQ(encoded(MultistreamMessage::Protocol{name("/noise")}), "/noise\n");
  EXPECT_EQ(encoded(MultistreamMessage::ListProtocols{}), "ls\n");
  EXPECT_EQ(encoded(MultistreamMessage::NotAvailable{}), "na\n");
  EXPECT_EQ(encoded(MultistreamMessage::Protocols{}), "\n");
  // Each entry's length counts its newline: 3 for "/a\n" and 4 for "/bc\n". A lone newline ends
  // the list, giving 4 + 5 + 1 = 10 bytes.
  EXPECT_EQ(encoded(MultistreamMessage::Protocols{{name("/a"), name("/bc")}}),
            std::string("\x03/a\n\x04/bc\n\n", 10));
}

TEST(MultistreamMessage, ListRoundTripKeepsOrder) {
  MultistreamMessage list = MultistreamMessage::Protocols{{name("/a"), name("/bc")}};
  auto back = MultistreamMessage::decode(as_bytes(encoded(list)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
}

TEST(MultistreamMessage, DecodesByTheFirstMatchingRule) {
  struct Case {
    // A std::string with an explicit size, where needed, keeps the zero bytes that a plain literal
    // would be cut at.
    std::string payload;
    std::string expected;
  };
  // A payload with a leading slash and its only newline at the end is one name. "/a\n/b\n" has a
  // second newline, and as a list entry its first byte would claim 47 bytes where 5 follow. In
  // "\x02/a\n" the entry is "/a" without its newline, while "\x03/a\n" holds a whole entry but
  // lacks the newline that ends the list. "\x83\x00" spells 3 in two bytes where one is enough.
  const Case cases[] = {
      {"/multistream/1.0.0\n", "Header(V1)"},
      {"na\n", "NotAvailable"},
      {"ls\n", "ListProtocols"},
      {"/a\n", "Protocol(\"/a\")"},
      {"\n", "Protocols([])"},
      {"", "IoError(InvalidData: not enough input bytes) I/O error: not enough input bytes"},
      {"na", "InvalidMessage Received an invalid message."},
      {"/a\n/b\n", "InvalidMessage Received an invalid message."},
      {"/\xff\n", "InvalidProtocol A protocol (name) is invalid."},
      {"/\xc0\xaf\n", "InvalidProtocol A protocol (name) is invalid."},
      {std::string("\x02" "a\n\n", 4), "InvalidProtocol A protocol (name) is invalid."},
      {std::string("\x00\n", 2), "InvalidMessage Received an invalid message."},
      {std::string("\x02/a\n", 4), "InvalidMessage Received an invalid message."},
      {std::string("\x09/a\n\n", 5), "InvalidMessage Received an invalid message."},
      {std::string("\x03/a\n", 4), "IoError(InvalidData: not enough input bytes) I/O error: not enough input bytes"},
      {std::string(10, '\x80') + "\x01\n", "IoError(InvalidData: input bytes exceed maximum) I/O error: input bytes exceed maximum"},
      {std::string("\x83\x00/a\n\n", 6), "IoError(InvalidData: encoding is not minimal) I/O error: encoding is not minimal"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.payload), c.expected) << "payload size " << c.payload.size();
}

TEST(MultistreamMessage, ListOfAThousandNamesIsTheLimit) {
  std::string payload;
  // The letters repeat after 26 entries, so the limit counts entries and duplicates are accepted.
  // The closing newline is left off here so that one more entry can be added below.
  for (int i = 0; i < 1000; ++i) payload += "\x03/" + std::string(1, static_cast<char>('a' + i % 26)) + "\n";
  auto thousand = MultistreamMessage::decode(as_bytes(payload + "\n"));
  ASSERT_TRUE(thousand);
  EXPECT_EQ(thousand->get_if<MultistreamMessage::Protocols>()->names.size(), 1000u);
  EXPECT_EQ(decoded(payload + "\x03/z\n\n"), "TooManyProtocols Too many protocols received.");
}

TEST(ProtocolName, NeedsALeadingSlashAndUtf8) {
  EXPECT_TRUE(ProtocolName::from_text("/"));
  EXPECT_FALSE(ProtocolName::from_text(""));
  EXPECT_FALSE(ProtocolName::from_text("noise"));
  EXPECT_TRUE(ProtocolName::from_bytes(as_bytes("/ñ")));
  // These three bytes would encode U+D800, which UTF-8 does not allow.
  EXPECT_FALSE(ProtocolName::from_bytes(as_bytes("/\xed\xa0\x80")));  // a surrogate
}

TEST(ProtocolError, ConvertsIntoIoErrors) {
  IoError eof(IoErrorKind::UnexpectedEof);
  // A wrapped IoError comes back unchanged; an error without one becomes InvalidData with a
  // generic text, which is what a Negotiated read shows for a malformed list.
  EXPECT_EQ(ProtocolError::io(eof).into_io_error(), eof);
  IoError bare = ProtocolError::invalid_message().into_io_error();
  EXPECT_EQ(bare.kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(bare.to_string(), "invalid data");
}

// ---- framing ----

struct FramedPipe : ::testing::Test {
  // 64 KiB holds the largest frame, 16385 bytes with its prefix, so one flush can finish without a
  // reader.
  MemoryPipe pipe = memory_pipe(1 << 16);
  AsyncStream& remote = *pipe.right;
  LengthDelimited framed{std::move(pipe.left)};
  CountingWaker waker;
  Context cx = waker.context();

  /// The next frame as text, "end", "pending" or the error's kind and text.
  std::string next() {
    // Three layers are unwrapped in turn: not ready, failed, and an empty optional for a clean end
    // between frames. An empty frame gives "" and is not an end.
    auto got = framed.poll_next(cx);
    if (got.is_pending()) return "pending";
    if (!got->has_value()) return "error " + got->error().debug();
    if (!got->value().has_value()) return "end";
    return std::string(as_text(*got->value()));
  }
};

TEST_F(FramedPipe, ReadsFramesAndReportsBrokenPrefixes) {
  struct Case {
    std::string wire;
    bool close;
    std::vector<std::string> reads;
  };
  // 16383 is the most two 7-bit groups can hold: "\xff\x7f" is 127 + 127 * 128.
  const std::string big(16383, 'x');
  // "\x80\x00" is refused because its second byte adds nothing to the length, "\x80\x80" because
  // it asks for a third byte. A close counts as a clean end only on a frame boundary; inside a
  // prefix or a body it is UnexpectedEof.
  const Case cases[] = {
      {std::string("\x80\x00", 2), false, {"error InvalidData: invalid length prefix"}},
      {"\x80\x80", false, {"error InvalidData: Maximum frame length exceeded"}},
      {"\xff\x7f" + big, false, {big}},
      {std::string("\x00\x01x", 3), false, {"", "x", "pending"}},
      {"\x02hi", true, {"hi", "end"}},
      {"\x85", true, {"error UnexpectedEof: unexpected end of file"}},
      {"\x03hi", true, {"error UnexpectedEof: unexpected end of file"}},
      {"\x03h", false, {"pending"}},
  };
  for (const auto& c : cases) {
    auto pipe = memory_pipe(1 << 16);
    LengthDelimited codec(std::move(pipe.left));
    write_now(*pipe.right, c.wire);
    if (c.close) close_now(*pipe.right);
    for (const auto& expected : c.reads) {
      auto got = codec.poll_next(cx);
      std::string seen = got.is_pending()                ? "pending"
                         : !got->has_value()             ? "error " + got->error().debug()
                         : !got->value().has_value()     ? "end"
                                                         : std::string(as_text(*got->value()));
      // Comparing 64 characters keeps the message short if the 16383-byte frame differs.
      EXPECT_EQ(seen.substr(0, 64), expected.substr(0, 64)) << "wire size " << c.wire.size();
    }
  }
}

TEST_F(FramedPipe, WritesThePrefixAndRefusesOversizedFrames) {
  Bytes largest(16383, 'y');
  ASSERT_TRUE(framed.start_send(largest));
  Bytes too_big(16384, 'z');
  auto refused = framed.start_send(too_big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug(), "InvalidData: Maximum frame size exceeded.");
  ASSERT_TRUE(framed.poll_flush(cx)->has_value());
  std::string wire = read_available(remote);
  // 2 + 16383: the refused frame left nothing in the queue, not even a prefix.
  ASSERT_EQ(wire.size(), 16385u);
  EXPECT_EQ(wire.substr(0, 2), "\xff\x7f");
}

TEST(LengthDelimited, QueuedBytesPastOneFrameMustDrainBeforeMoreAreAccepted) {
  auto pipe = memory_pipe(100);
  LengthDelimited framed(std::move(pipe.left));
  CountingWaker waker;
  Context cx = waker.context();
  // With its 2-byte prefix this queues 16002 bytes; the next frame raises that to 17004, which
  // crosses the mark.
  ASSERT_TRUE(framed.start_send(Bytes(16000, 'a')));
  EXPECT_TRUE(framed.poll_ready(cx)->has_value());  // below the mark: accepted without writing
  ASSERT_TRUE(framed.start_send(Bytes(1000, 'b')));
  EXPECT_TRUE(framed.poll_ready(cx).is_pending());  // at the mark: writing starts, the pipe fills
  std::string wire = read_available(*pipe.right);
  EXPECT_EQ(wire.size(), 100u);
  // Each round frees at most 100 bytes, so 17004 bytes take well under 1000 rounds; the bound
  // stops a stalled codec from hanging the test.
  for (int round = 0; round < 1000 && framed.poll_ready(cx).is_pending(); ++round) wire += read_available(*pipe.right);
  EXPECT_TRUE(framed.poll_ready(cx).is_ready());
  for (int round = 0; round < 1000 && framed.poll_flush(cx).is_pending(); ++round) wire += read_available(*pipe.right);
  // The flush loop ends as soon as the flush is ready, before its body collects the last bytes
  // written.
  wire += read_available(*pipe.right);
  EXPECT_EQ(wire.size(), 16002u + 1002u);
}

TEST_F(FramedPipe, HeaderFrameIsTwentyBytes) {
  Bytes payload;
  MultistreamMessage(MultistreamMessage::Header{}).encode(payload);
  ASSERT_TRUE(framed.start_send(payload));
  ASSERT_TRUE(framed.poll_flush(cx)->has_value());
  EXPECT_EQ(read_available(remote), "\x13/multistream/1.0.0\n");
}

TEST_F(FramedPipe, NeverReadsPastTheFrame) {
  write_now(remote, line("/a") + "protocol bytes");
  EXPECT_EQ(next(), "/a\n");
  // Bytes read ahead of the frame would be stuck in the codec. That the rest is still in the pipe
  // is what lets the protocol take over the bare stream.
  auto inner = std::move(framed).into_inner();
  ASSERT_TRUE(inner);
  EXPECT_EQ(read_available(**inner), "protocol bytes");
}

TEST_F(FramedPipe, ZeroByteWriteOfQueuedFramesFails) {
  auto pipe2 = memory_pipe();
  auto zero = std::make_unique<ZeroWriteStream>(std::move(pipe2.left));
  zero->zero_writes = true;
  LengthDelimited codec(std::move(zero));
  ASSERT_TRUE(codec.start_send(as_bytes("x")));
  auto flushed = codec.poll_flush(cx);
  ASSERT_TRUE(flushed.is_ready());
  // A write of zero bytes is an error, not a reason to poll again. The frame stays queued, so
  // into_inner() refuses to hand out a stream whose peer would miss it.
  EXPECT_EQ(flushed->error().debug(), "WriteZero: Failed to write buffered frame.");
  EXPECT_FALSE(std::move(codec).into_inner());
}

}  // namespace
}  // namespace corvetail::p2p
