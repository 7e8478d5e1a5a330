/*
 * Drives yamux sessions with no socket: one side's outgoing() bytes are copied, consumed and
 * handed to the other side's receive(), so a test can inspect the frames in between. Calls such as
 * open_stream, write, close and drop queue frames, while receive() updates streams and may queue
 * replies such as resets or ping answers. A stream opened by the peer comes out of take_inbound(),
 * and its id is then used to read and write. Where a real session would not produce the input
 * wanted, the tests build the frames by hand.
 */
#include "p2p/muxers/yamux/session.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p::yamux {
namespace {

// Walks back-to-back frames and keeps their headers. The bytes must start at a frame boundary and
// their headers must decode; a tail shorter than a header is left out.
std::vector<Header> headers_of(ByteView wire) {
  std::vector<Header> headers;
  for (std::size_t at = 0; at + kHeaderSize <= wire.size();) {
    std::array<std::uint8_t, kHeaderSize> bytes;
    std::copy_n(wire.begin() + static_cast<std::ptrdiff_t>(at), kHeaderSize, bytes.begin());
    Header header = *decode_header(bytes);
    headers.push_back(header);
    // Only a Data frame's length counts bytes that follow. In other types the field holds a value
    // such as a credit or a ping number, so skipping by it would lose the next header. A Data
    // frame of length 5 moves `at` by 12 + 5 = 17.
    at += kHeaderSize + (header.type == FrameType::Data ? header.length : 0);
  }
  return headers;
}

// The length is given apart from the body and not checked against it, so a test can announce bytes
// it does not send, or put a credit or ping value in the field.
Bytes frame(FrameType type, std::uint16_t flags, StreamId id, std::uint32_t length, ByteView body = {}) {
  Bytes out;
  encode_header(Header{type, flags, id, length}, out);
  append(out, body);
  return out;
}

/// A client and a server session joined by hand.
struct YamuxPair : ::testing::Test {
  // Sessions are built from this in restart(), so a test that changes it must call restart()
  // before the change takes effect.
  Config config;
  std::optional<Session> client, server;

  void SetUp() override { restart(); }
  // Replaces both sessions together: streams, windows and unsent output are gone, and stream ids
  // begin again.
  void restart() {
    client.emplace(config, Mode::Client);
    server.emplace(config, Mode::Server);
  }
  /// Moves each side's output to the other until both are quiet.
  void pump() {
    for (int i = 0; i < 10; ++i) {
      // Both outputs are copied before either side receives anything, since receiving may queue
      // more. A reply therefore travels in the next round: data in one, the reset it provokes in
      // the following one.
      Bytes to_server(client->outgoing().begin(), client->outgoing().end());
      Bytes to_client(server->outgoing().begin(), server->outgoing().end());
      if (to_server.empty() && to_client.empty()) return;
      client->consume_outgoing(to_server.size());
      server->consume_outgoing(to_client.size());
      ASSERT_TRUE(server->receive(to_server));
      ASSERT_TRUE(client->receive(to_client));
    }
  }
  // Collects what is readable now and drops the status that ended the loop. A test that must tell
  // WouldBlock from Eof, Reset or Lost reads once more afterwards.
  Bytes read_all(Session& session, StreamId id) {
    Bytes out;
    for (;;) {
      Bytes buffer(64 * 1024);
      ReadResult read = session.read(id, buffer);
      if (read.status != ReadStatus::Data) return out;
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.count));
    }
  }
};

TEST(YamuxFrame, HeaderRoundTripAndRefusals) {
  Header header{FrameType::WindowUpdate, flag::SYN | flag::ACK, 0x01020304, 0xa0b0c0d0};
  Bytes wire;
  encode_header(header, wire);
  // The wire order is version, type, two bytes of flags, four of stream id and four of length,
  // high byte first. SYN and ACK together give the flag bytes 0, 3.
  EXPECT_EQ(wire, (Bytes{0, 1, 0, 3, 1, 2, 3, 4, 0xa0, 0xb0, 0xc0, 0xd0}));
  std::array<std::uint8_t, kHeaderSize> bytes;
  std::copy(wire.begin(), wire.end(), bytes.begin());
  EXPECT_EQ(decode_header(bytes), header);
  bytes[0] = 1;
  EXPECT_FALSE(decode_header(bytes));
  // The version is put back first, so that the second refusal can come only from the type.
  bytes[0] = 0;
  bytes[1] = 4;
  EXPECT_FALSE(decode_header(bytes));
}

TEST_F(YamuxPair, StreamIdsFollowTheModeAndOpeningSaysSyn) {
  // Clients take odd ids and servers even ones, so both sides can open streams at the same time
  // without picking the same id.
  EXPECT_EQ(*client->open_stream(), 1u);
  EXPECT_EQ(*client->open_stream(), 3u);
  EXPECT_EQ(*server->open_stream(), 2u);
  auto sent = headers_of(client->outgoing());
  ASSERT_EQ(sent.size(), 2u);
  // Opening is announced at once by a window update with SYN and no extra credit; the peer learns
  // of the stream before any data is written.
  EXPECT_EQ(sent[0], (Header{FrameType::WindowUpdate, flag::SYN, 1, 0}));
  pump();
  EXPECT_EQ(server->take_inbound(), 1u);
  EXPECT_EQ(server->take_inbound(), 3u);
  EXPECT_EQ(server->take_inbound(), std::nullopt);
  EXPECT_EQ(client->take_inbound(), 2u);
}

TEST_F(YamuxPair, LargeWritesAreSplitAndCarriedWhole) {
  StreamId id = *client->open_stream();
  // Throws away the frame that opened the stream, leaving just Data frames to measure below.
  client->consume_outgoing(client->outgoing().size());
  Bytes data(40000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  WriteResult written = client->write(id, data);
  EXPECT_EQ(written.count, data.size());
  std::vector<std::uint32_t> lengths;
  for (const Header& h : headers_of(client->outgoing())) lengths.push_back(h.length);
  // Two full frames of 16384 bytes carry 32768 of the 40000, and the last carries the remaining
  // 7232.
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{16384, 16384, 7232}));
  // The server never saw the discarded SYN, so the transfer itself needs a fresh pair.
  restart();
  id = *client->open_stream();
  client->write(id, data);
  pump();
  EXPECT_EQ(read_all(*server, *server->take_inbound()), data);
}

// Appending reads take the same bytes as plain reads, up to their limit, and credit the peer
// as they go.
TEST_F(YamuxPair, AppendingReadsTakeWhatArrivedUpToTheirLimit) {
  StreamId id = *client->open_stream();
  pump();
  StreamId accepted = *server->take_inbound();
  Bytes data(kDefaultWindow);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(client->write(id, data).count, kDefaultWindow);
  pump();
  // Starts with a byte already in place, to show that read_append adds after existing content. The
  // payload is therefore compared from offset 1.
  Bytes out = to_bytes("x");
  ReadResult first = server->read_append(accepted, out, 1000);
  EXPECT_EQ(first.status, ReadStatus::Data);
  EXPECT_EQ(first.count, 1000u);
  // The limit is above what is left, so the read stops at the data: the full window less the 1000
  // bytes already taken.
  ReadResult rest = server->read_append(accepted, out, 2 * kDefaultWindow);
  EXPECT_EQ(rest.count, kDefaultWindow - 1000);
  EXPECT_EQ(server->read_append(accepted, out, 16).status, ReadStatus::WouldBlock);
  ASSERT_EQ(out.size(), 1 + data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 1));
  pump();
  EXPECT_EQ(client->write(id, data).count, kDefaultWindow);  // the reads gave the window back
}

TEST_F(YamuxPair, WindowIsExhaustedAndCreditedBackAsTheReaderReads) {
  StreamId id = *client->open_stream();
  pump();
  StreamId accepted = *server->take_inbound();
  Bytes chunk(kDefaultMaxBufferSize, 1);
  // The chunk is larger than the window, so the write is cut to the credit at hand, and the next
  // write finds none.
  EXPECT_EQ(client->write(id, chunk).count, kDefaultWindow);
  EXPECT_EQ(client->write(id, chunk).status, WriteStatus::WouldBlock);
  pump();
  // Nothing is credited while the data sits unread.
  EXPECT_EQ(client->write(id, chunk).status, WriteStatus::WouldBlock);
  // The first read tops the window up to what the buffer limit leaves room for.
  Bytes quarter(kDefaultWindow / 4);
  EXPECT_EQ(server->read(accepted, quarter).count, quarter.size());
  pump();
  const std::size_t unread = kDefaultWindow - quarter.size();
  // With window W and buffer limit M, reading W/4 leaves 3W/4 unread, and the credit rises to M -
  // 3W/4. Unread data plus credit is then exactly M, which is why the write after this one blocks
  // again.
  EXPECT_EQ(client->write(id, chunk).count, kDefaultMaxBufferSize - unread);
  pump();
  EXPECT_EQ(client->write(id, chunk).status, WriteStatus::WouldBlock);
}

// However the reader reads, unread data and the peer's remaining window together never pass
// the buffer limit, and reads smaller than half the initial window are credited together.
TEST_F(YamuxPair, CreditNeverLetsUnreadDataPassTheBufferLimit) {
  StreamId id = *client->open_stream();
  pump();
  StreamId accepted = *server->take_inbound();
  Bytes chunk(kDefaultMaxBufferSize, 1);
  std::size_t unread = 0, updates = 0;
  // Mixes tiny, middling and huge reads, three rounds of each, so that credit is worked out both
  // from small sums of reads and from large single ones.
  const std::size_t read_sizes[] = {1000, 20'000, 70'000, 200'000, 5, 131'072, 600'000};
  for (std::size_t read_size : read_sizes) {
    for (int i = 0; i < 3; ++i) {
      unread += client->write(id, chunk).count;
      // Delivery is done by hand rather than with pump(), because the server's credits must be
      // inspected before they are consumed.
      Bytes out(client->outgoing().begin(), client->outgoing().end());
      client->consume_outgoing(out.size());
      ASSERT_TRUE(server->receive(out));
      ASSERT_LE(unread, kDefaultMaxBufferSize);
      // Never asks for more than is unread, so `unread` stays an exact count of what the server
      // holds.
      Bytes buffer(std::min(read_size, unread));
      unread -= server->read(accepted, buffer).count;
      for (const Header& header : headers_of(server->outgoing())) {
        ASSERT_EQ(header.type, FrameType::WindowUpdate);
        EXPECT_GE(header.length, kDefaultWindow / 2);
        ++updates;
      }
      Bytes back(server->outgoing().begin(), server->outgoing().end());
      server->consume_outgoing(back.size());
      ASSERT_TRUE(client->receive(back));
    }
  }
  // Makes sure the checks on credits inside the loop really ran; with no updates they would have
  // passed without testing anything.
  EXPECT_GT(updates, 3u);
}

TEST_F(YamuxPair, DataBeyondTheWindowIsAProtocolError) {
  StreamId id = *client->open_stream();
  pump();
  ASSERT_TRUE(server->take_inbound());
  // One byte past the window, and no body follows: the length in the header is enough for the
  // refusal, before any data arrives.
  auto refused = server->receive(frame(FrameType::Data, 0, id, kDefaultWindow + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ConnectionError::Kind::Protocol);
  auto sent = headers_of(server->outgoing());
  ASSERT_FALSE(sent.empty());
  // The refusal also queues a GoAway with code 1 for the peer, on stream 0 because it concerns the
  // whole session.
  EXPECT_EQ(sent.back(), (Header{FrameType::GoAway, 0, 0, 1}));
}

TEST_F(YamuxPair, HalfCloseLetsTheOtherDirectionGoOn) {
  StreamId id = *client->open_stream();
  client->write(id, as_bytes("request"));
  EXPECT_EQ(client->close(id), WriteStatus::Accepted);
  // Closing ends just the writing direction. Later writes report Closed, while reads on the same
  // stream still deliver the reply below.
  EXPECT_EQ(client->write(id, as_bytes("more")).status, WriteStatus::Closed);
  pump();
  StreamId accepted = *server->take_inbound();
  EXPECT_EQ(as_text(read_all(*server, accepted)), "request");
  Bytes buffer(8);
  // Eof comes after the buffered bytes have been read, so the end of the stream never hides data
  // sent before it.
  EXPECT_EQ(server->read(accepted, buffer).status, ReadStatus::Eof);
  EXPECT_EQ(server->write(accepted, as_bytes("reply")).count, 5u);
  server->close(accepted);
  pump();
  EXPECT_EQ(as_text(read_all(*client, id)), "reply");
  EXPECT_EQ(client->read(id, buffer).status, ReadStatus::Eof);
}

TEST_F(YamuxPair, DroppedStreamIsResetOnTheOtherSideAfterWhatItSent) {
  StreamId id = *client->open_stream();
  client->write(id, as_bytes("sent"));
  pump();
  StreamId accepted = *server->take_inbound();
  // Dropping without closing first says the stream was abandoned, so the peer gets RST rather than
  // FIN.
  client->drop(id);
  EXPECT_EQ(headers_of(client->outgoing()).back(), (Header{FrameType::WindowUpdate, flag::RST, id, 0}));
  pump();
  // The reset does not discard what arrived ahead of it: the reader gets "sent" first and the
  // Reset status on the next read. Writes fail at once.
  EXPECT_EQ(as_text(read_all(*server, accepted)), "sent");
  Bytes buffer(8);
  EXPECT_EQ(server->read(accepted, buffer).status, ReadStatus::Reset);
  EXPECT_EQ(server->write(accepted, as_bytes("x")).status, WriteStatus::Reset);
}

TEST_F(YamuxPair, ReplyClosedAndDroppedAtOnceStillArrives) {
  StreamId id = *client->open_stream();
  client->write(id, as_bytes("request"));
  pump();
  StreamId accepted = *server->take_inbound();
  EXPECT_EQ(as_text(read_all(*server, accepted)), "request");
  server->write(accepted, as_bytes("reply"));
  server->close(accepted);
  server->drop(accepted);  // before the client's FIN: no reset, the server said all it meant to
  EXPECT_EQ(headers_of(server->outgoing()).back(), (Header{FrameType::Data, flag::FIN, accepted, 0}));
  pump();
  EXPECT_EQ(as_text(read_all(*client, id)), "reply");
  Bytes buffer(8);
  EXPECT_EQ(client->read(id, buffer).status, ReadStatus::Eof);
  // The client still closing its side ends cleanly; one that still writes is reset.
  EXPECT_EQ(client->close(id), WriteStatus::Accepted);
  pump();
  // The client's FIN for a stream the server has already dropped draws no answer; a reset here
  // would turn a clean end into a failure.
  EXPECT_TRUE(server->outgoing().empty());
  StreamId other = *client->open_stream();
  pump();
  StreamId other_accepted = *server->take_inbound();
  server->close(other_accepted);
  server->drop(other_accepted);
  pump();
  // The client does not know yet that the server dropped the stream, so this byte is accepted. Its
  // delivery provokes the reset that the next write reports.
  EXPECT_EQ(client->write(other, as_bytes("x")).count, 1u);
  pump();
  EXPECT_EQ(client->write(other, as_bytes("y")).status, WriteStatus::Reset);
}

TEST_F(YamuxPair, ClosedStreamDroppedWithThePeerOutOfCreditIsReset) {
  StreamId id = *client->open_stream();
  pump();
  StreamId accepted = *server->take_inbound();
  const Bytes window(kDefaultWindow, 0x5a);
  // Uses up the whole window. That is the difference from the test above, where close followed by
  // drop ended with a plain FIN.
  EXPECT_EQ(client->write(id, window).count, window.size());
  pump();
  server->close(accepted);
  server->drop(accepted);  // nothing read, so no credit will ever come: the client must not wait
  EXPECT_EQ(headers_of(server->outgoing()).back(), (Header{FrameType::WindowUpdate, flag::RST, accepted, 0}));
}

TEST_F(YamuxPair, StreamLimitRefusesTheStreamTooMany) {
  config.set_max_num_streams(2);
  // Both sessions get the limit of 2: the client refuses to open a third stream, and the server
  // refuses to accept one.
  restart();
  StreamId first = *client->open_stream();
  StreamId second = *client->open_stream();
  auto third = client->open_stream();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind, ConnectionError::Kind::TooManyStreams);
  pump();
  // A peer that ignores our limit gets its extra stream reset.
  ASSERT_TRUE(server->receive(frame(FrameType::WindowUpdate, flag::SYN, 5, 0)));
  EXPECT_EQ(headers_of(server->outgoing()), (std::vector<Header>{{FrameType::WindowUpdate, flag::RST, 5, 0}}));
  EXPECT_EQ(server->take_inbound(), first);
  EXPECT_EQ(server->take_inbound(), second);
  EXPECT_EQ(server->take_inbound(), std::nullopt);
  // A stream closed both ways keeps its place until its handle is dropped.
  client->close(first);
  server->close(first);
  pump();
  // The client still counts two streams, `first` because its handle lives and `second` because it
  // is open. Dropping `first` leaves one, and the next open succeeds.
  EXPECT_FALSE(client->open_stream());
  client->drop(first);
  EXPECT_TRUE(client->open_stream());
}

TEST_F(YamuxPair, GoAwayEndsTheSession) {
  StreamId id = *client->open_stream();
  client->write(id, as_bytes("buffered"));
  pump();
  StreamId accepted = *server->take_inbound();
  client->go_away(GoAwayCode::Normal);
  // The side that says it is going away stops opening streams at once; the other side stops when
  // the frame arrives.
  EXPECT_FALSE(client->open_stream());
  pump();
  EXPECT_TRUE(server->remote_went_away());
  EXPECT_FALSE(server->open_stream());
  Bytes buffer(16);
  // Buffered data is not read after close, and the stream had no FIN: it was cut, not ended.
  EXPECT_EQ(server->read(accepted, buffer).status, ReadStatus::Lost);
  EXPECT_EQ(server->write(accepted, as_bytes("x")).status, WriteStatus::Closed);
}

TEST_F(YamuxPair, PingIsAnsweredWithItsValue) {
  ASSERT_TRUE(server->receive(frame(FrameType::Ping, flag::SYN, 0, 0xdeadbeef)));
  // The value travels in the length field and comes back unchanged with ACK in place of SYN.
  EXPECT_EQ(headers_of(server->outgoing()), (std::vector<Header>{{FrameType::Ping, flag::ACK, 0, 0xdeadbeef}}));
  server->consume_outgoing(server->outgoing().size());
  // An answer must not be answered in turn, or two sides would send pings back and forth without
  // end. The output was emptied first, so anything found here would be a reply to this frame.
  ASSERT_TRUE(server->receive(frame(FrameType::Ping, flag::ACK, 0, 1)));
  EXPECT_TRUE(server->outgoing().empty());
}

TEST_F(YamuxPair, FramesArriveInAnyPieces) {
  Bytes wire = frame(FrameType::Data, flag::SYN, 1, 5, as_bytes("hello"));
  // Seventeen separate calls, twelve for the header and five for the body, so the session must
  // keep a partial header and a partial body between calls.
  for (std::uint8_t byte : wire) {
    ASSERT_TRUE(server->receive(ByteView(&byte, 1)));
  }
  EXPECT_FALSE(server->mid_frame());
  EXPECT_EQ(as_text(read_all(*server, *server->take_inbound())), "hello");
  // Five bytes do not complete a header, so the repeated SYN for stream 1 is not acted on yet; the
  // session only reports that it is inside a frame.
  ASSERT_TRUE(server->receive(ByteView(wire).first(5)));
  EXPECT_TRUE(server->mid_frame());
}

TEST_F(YamuxPair, StreamsOpenedAndResetInALoopCannotPileUp) {
  config.set_max_num_streams(4);
  restart();
  // Opens and resets 1000 streams, with the odd ids from 1 to 1999, and takes none of them
  // meanwhile.
  for (StreamId id = 1; id < 2001; id += 2) {
    ASSERT_TRUE(server->receive(frame(FrameType::WindowUpdate, flag::SYN, id, 0)));
    ASSERT_TRUE(server->receive(frame(FrameType::WindowUpdate, flag::RST, id, 0)));
  }
  // A reset stream nobody has taken still fills a place, so the count stops at the limit of 4
  // instead of falling back with each reset. The four are still handed out by take_inbound().
  EXPECT_EQ(server->active_streams(), 4u);
  for (int taken = 0; taken < 4; ++taken) ASSERT_TRUE(server->take_inbound());
  EXPECT_FALSE(server->take_inbound());
}

TEST_F(YamuxPair, FramesForForgottenStreamsOpenNothingAndTheirDataIsReset) {
  ASSERT_TRUE(server->receive(frame(FrameType::Data, 0, 7, 3, as_bytes("old"))));
  ASSERT_TRUE(server->receive(frame(FrameType::WindowUpdate, flag::FIN, 9, 100)));
  ASSERT_TRUE(server->receive(frame(FrameType::Data, flag::FIN, 11, 0)));
  ASSERT_TRUE(server->receive(frame(FrameType::Data, flag::RST, 13, 0)));
  EXPECT_EQ(server->take_inbound(), std::nullopt);
  // Of the four frames, just the one carrying bytes is answered. Late credit, FIN and RST for a
  // stream the session does not know are ignored, and none of them opens a stream.
  EXPECT_EQ(headers_of(server->outgoing()), (std::vector<Header>{{FrameType::WindowUpdate, flag::RST, 7, 0}}));
}

TEST(YamuxSession, MalformedFramesAreProtocolErrors) {
  struct Case {
    const char* name;
    // Legal frames that bring the session into the state the bad frame needs, such as an open
    // stream for "stream opened twice". Empty where a new session will do, since receiving nothing
    // succeeds.
    Bytes before;
    Bytes wire;
  };
  // In the overflow case the credit added is the largest 32-bit value, so any window above zero
  // passes the field's range. The last case differs from a small Data frame for an unknown stream,
  // which merely costs a reset: a length above the buffer limit ends the session.
  const Case cases[] = {
      {"unknown version", {}, Bytes{1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"unknown type", {}, Bytes{0, 9, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"data on stream 0", {}, frame(FrameType::Data, 0, 0, 0)},
      {"window update on stream 0", {}, frame(FrameType::WindowUpdate, 0, 0, 10)},
      {"client opening an even stream", {}, frame(FrameType::WindowUpdate, flag::SYN, 2, 0)},
      {"stream opened twice", frame(FrameType::WindowUpdate, flag::SYN, 1, 0), frame(FrameType::Data, flag::SYN, 1, 0)},
      {"window overflow", frame(FrameType::WindowUpdate, flag::SYN, 1, 0), frame(FrameType::WindowUpdate, 0, 1, 0xffffffff)},
      {"data after fin", frame(FrameType::Data, flag::SYN | flag::FIN, 1, 0), frame(FrameType::Data, 0, 1, 1, as_bytes("x"))},
      {"data frame over any window to an unknown stream", {}, frame(FrameType::Data, 0, 11, kDefaultMaxBufferSize + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused frame ends the session for good, so each case needs its own.
    Session server(Config{}, Mode::Server);
    ASSERT_TRUE(server.receive(c.before));
    auto result = server.receive(c.wire);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ConnectionError::Kind::Protocol);
    EXPECT_EQ(headers_of(server.outgoing()).back(), (Header{FrameType::GoAway, 0, 0, 1}));
    EXPECT_FALSE(server.receive(frame(FrameType::Ping, flag::SYN, 0, 1)));  // nothing more is read
  }
}

}  // namespace
}  // namespace corvetail::p2p::yamux
