/*
 * Exercises the Yamux muxer from both sides. One group connects a client and a server muxer by a
 * pipe and moves them by hand; the other puts a single muxer on a scripted stream, where the test
 * decides which bytes arrive, how many can leave and when the socket ends. Nothing runs in the
 * background, so frames move only when a test polls a muxer or one of its streams. Separate
 * CountingWakers stand for separate tasks where a test must show who was woken. The recurring
 * themes are flow control, limits on what is buffered, and how a stream's end is told from a cut
 * connection.
 */
#include "p2p/muxers/yamux/lib.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "tests/p2p/transports/pnet/scripted_stream.hpp"

namespace corvetail::p2p::yamux {
namespace {

// The reference cast throws if the stream is not a yamux Stream.
StreamId id_of(AsyncStream& stream) { return dynamic_cast<Stream&>(stream).id(); }

// length is passed apart from body because the two may disagree: a test can announce 10 bytes and
// send 3, and a ping uses the field for its value.
Bytes muxer_frame(FrameType type, std::uint16_t flags, StreamId id, std::uint32_t length, ByteView body = {}) {
  Bytes out;
  encode_header(Header{type, flags, id, length}, out);
  append(out, body);
  return out;
}

/// A client muxer and a server muxer over an in-memory pipe, driven by hand.
struct YamuxMuxers : ::testing::Test {
  // EndedStreamsFreeTheirPlaceUnderTheLimit runs 3 * 1024 exchanges against this limit, so the two
  // numbers belong together.
  Config config = Config{}.set_max_num_streams(1024);
  std::optional<Muxer> client, server;
  CountingWaker waker;
  Context cx = waker.context();

  void SetUp() override {
    auto pipe = memory_pipe(64 * 1024);
    client.emplace(std::move(pipe.left), config, Mode::Client);
    server.emplace(std::move(pipe.right), config, Mode::Server);
  }
  /// Lets both connections move their bytes.
  void drive() {
    // Pending is the healthy result here, as a broken connection makes poll() ready with an error.
    // Several rounds let a frame cross and its answer come back.
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(client->poll(cx).is_pending());
      EXPECT_TRUE(server->poll(cx).is_pending());
    }
  }
  StreamBox outbound() {
    // Opening needs no round trip: the stream is ready on the first poll, before the server knows
    // of it.
    auto opened = client->poll_outbound(cx);
    EXPECT_TRUE(opened.is_ready() && *opened);
    return std::move(**opened);
  }
  StreamBox inbound() {
    // Tries to accept before driving, so a stream that already waits is taken at once. After 20
    // tries the test fails and gets a null stream instead of hanging.
    for (int i = 0; i < 20; ++i) {
      auto got = server->poll_inbound(cx);
      if (got.is_ready()) {
        EXPECT_TRUE(*got);
        return *got ? std::move(**got) : nullptr;
      }
      drive();
    }
    ADD_FAILURE() << "no inbound stream";
    return nullptr;
  }
};

TEST_F(YamuxMuxers, ManyConcurrentStreamsEachCarryTheirOwnData) {
  constexpr int kStreams = 50;
  std::vector<StreamBox> dialled;
  std::vector<Bytes> sent;
  for (int i = 0; i < kStreams; ++i) {
    dialled.push_back(outbound());
    // Each stream has its own length and fill byte, so data that strays to another stream shows
    // up. Lengths run from 1000 to 1000 + 997 * 49 = 49853 bytes, about 1.27 MB together, far more
    // than the 64 KiB pipe holds at once.
    sent.push_back(Bytes(1000 + 997 * i, static_cast<std::uint8_t>(i)));
  }
  std::vector<std::size_t> offsets(kStreams, 0);
  std::vector<Bytes> received(kStreams);
  std::vector<StreamBox> accepted;
  for (int round = 0; round < 1000; ++round) {
    bool all_done = true;
    for (int i = 0; i < kStreams; ++i) {
      if (offsets[i] < sent[i].size()) {
        // A write may take only part of the data, so the offset moves by the count returned and
        // the next round goes on from there.
        auto w = dialled[i]->poll_write(cx, ByteView(sent[i]).subspan(offsets[i]));
        if (w.is_ready()) offsets[i] += w->value();
        all_done = false;
      }
    }
    EXPECT_TRUE(client->poll(cx).is_pending());  // the owner keeps the connection moving
    // Accepting until pending also drives the server, which has no poll() call of its own in this
    // loop.
    while (true) {
      auto got = server->poll_inbound(cx);
      if (got.is_pending()) break;
      accepted.push_back(std::move(**got));
    }
    // One read of up to 4096 bytes per stream and round, so the longest stream needs at least 13
    // rounds. Data is filed by stream id, not by order of acceptance: id 99 goes to slot 49.
    for (auto& stream : accepted) {
      Bytes buffer(4096);
      auto r = stream->poll_read(cx, buffer);
      if (r.is_ready() && r->value() > 0) {
        // Stream ids are 1, 3, 5 ... in the order the client opened them.
        append(received[(id_of(*stream) - 1) / 2], ByteView(buffer).first(r->value()));
      }
    }
    for (int i = 0; i < kStreams; ++i) all_done = all_done && received[i].size() == sent[i].size();
    if (all_done) break;
  }
  ASSERT_EQ(accepted.size(), static_cast<std::size_t>(kStreams));
  for (int i = 0; i < kStreams; ++i) EXPECT_EQ(received[i], sent[i]) << i;
}

TEST_F(YamuxMuxers, HalfCloseAndReset) {
  auto ours = outbound();
  ASSERT_EQ(ours->poll_write(cx, as_bytes("question"))->value(), 8u);
  // Closing ends only our sending side. The peer reads the question and then 0 for the end, yet
  // its answer still reaches us.
  ASSERT_TRUE(ours->poll_close(cx)->has_value());
  auto theirs = inbound();
  Bytes buffer(32);
  drive();
  EXPECT_EQ(as_text(ByteView(buffer).first(theirs->poll_read(cx, buffer)->value())), "question");
  EXPECT_EQ(theirs->poll_read(cx, buffer)->value(), 0u);
  ASSERT_EQ(theirs->poll_write(cx, as_bytes("answer"))->value(), 6u);
  drive();
  EXPECT_EQ(as_text(ByteView(buffer).first(ours->poll_read(cx, buffer)->value())), "answer");

  auto second = outbound();
  // Accepted before the drop, so that the reset hits a stream the server already holds.
  auto peer = inbound();
  second.reset();  // dropped before closing: reset towards the peer
  drive();
  auto read = peer->poll_read(cx, buffer);
  ASSERT_TRUE(read.is_ready());
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error().kind(), IoErrorKind::ConnectionReset);
  EXPECT_EQ(dynamic_cast<Stream&>(*peer).display().rfind("(Stream ", 0), 0u);
}

// Streams that ended leave no trace that counts against the stream limit: three times as many
// request-and-answer exchanges as the limit allows at once run one after another.
TEST_F(YamuxMuxers, EndedStreamsFreeTheirPlaceUnderTheLimit) {
  Bytes buffer(64);
  // Reads until the end or an error, driving both muxers whenever nothing is there. The 20 steps
  // bound the wait if the end does not come.
  auto read_all = [&](AsyncStream& stream) {
    std::string text;
    for (int i = 0; i < 20; ++i) {
      auto got = stream.poll_read(cx, buffer);
      if (got.is_pending()) {
        drive();
        continue;
      }
      if (!*got || **got == 0) break;
      text += as_text(ByteView(buffer).first(**got));
    }
    return text;
  };
  // If ended streams kept their place, 1024 exchanges would fill the limit and the one with i =
  // 1024 would fail to open.
  for (int i = 0; i < 3 * 1024; ++i) {
    const std::string ask = "ask " + std::to_string(i), answer = "answer " + std::to_string(i);
    auto request = outbound();
    ASSERT_TRUE(request) << "exchange " << i;
    ASSERT_EQ(request->poll_write(cx, as_bytes(ask))->value(), ask.size());
    ASSERT_TRUE(request->poll_close(cx)->has_value());
    auto reply = inbound();
    ASSERT_TRUE(reply) << "exchange " << i;
    ASSERT_EQ(read_all(*reply), ask);
    ASSERT_EQ(reply->poll_write(cx, as_bytes(answer))->value(), answer.size());
    ASSERT_TRUE(reply->poll_close(cx)->has_value());
    // Both directions are finished by now, so this drop must not act as a reset: the request below
    // still reads the whole answer.
    reply.reset();
    ASSERT_EQ(read_all(*request), answer);
  }
}

TEST_F(YamuxMuxers, WriterWaitsForTheWindowAndIsWokenByTheUpdate) {
  auto ours = outbound();
  Bytes big(kDefaultWindow, 7);
  // Uses up the whole send window in one write, so even 4 more bytes have to wait for the peer to
  // read.
  ASSERT_EQ(ours->poll_write(cx, big)->value(), big.size());
  auto theirs = inbound();
  CountingWaker writer;
  Context writer_cx = writer.context();
  // Polled with a waker of its own, so that its count shows wake-ups meant for the writer and not
  // those of drive().
  EXPECT_TRUE(ours->poll_write(writer_cx, as_bytes("more")).is_pending());
  Bytes buffer(kDefaultWindow);
  std::size_t read = 0;
  for (int i = 0; i < 200 && read < kDefaultWindow / 2; ++i) {
    drive();
    // The span shrinks with what was read, so exactly half the window is consumed. That much must
    // be enough for the server to send a window update.
    auto r = theirs->poll_read(cx, std::span(buffer).first(kDefaultWindow / 2 - read));
    if (r.is_ready()) read += r->value();
  }
  ASSERT_EQ(read, kDefaultWindow / 2);
  drive();
  EXPECT_GE(writer.count(), 1);
  EXPECT_EQ(ours->poll_write(cx, as_bytes("more"))->value(), 4u);
}

TEST_F(YamuxMuxers, StreamsBeyondTheBufferAreResetWithTheRestKept) {
  std::vector<StreamBox> dialled;
  for (int i = 0; i < 300; ++i) dialled.push_back(outbound());
  for (int i = 0; i < 400; ++i) {
    // Only poll() is called on the server, so nobody accepts and the streams pile up in its
    // buffer.
    EXPECT_TRUE(server->poll(cx).is_pending());
    EXPECT_TRUE(client->poll(cx).is_pending());
  }
  EXPECT_EQ(server->buffered_inbound(), MAX_BUFFERED_INBOUND);
  auto first = server->poll_inbound(cx);
  ASSERT_TRUE(first.is_ready() && *first);
  EXPECT_EQ(id_of(***first), 1u);  // oldest first
  Bytes buffer(4);
  int reset = 0;
  // Streams still in the buffer read as pending and do not count; those turned away read as
  // ConnectionReset. 300 opened less 44 reset leaves the 256 that were kept.
  for (auto& stream : dialled) {
    auto r = stream->poll_read(cx, buffer);
    reset += r.is_ready() && !*r && r->error().kind() == IoErrorKind::ConnectionReset;
  }
  EXPECT_EQ(reset, 44);
}

TEST_F(YamuxMuxers, PollInboundIsWokenByALaterPoll) {
  CountingWaker acceptor;
  Context acceptor_cx = acceptor.context();
  // This poll finds nothing and leaves the acceptor's waker behind. The later poll() runs with a
  // different waker, so the count can rise only if the muxer wakes the stored one.
  EXPECT_TRUE(server->poll_inbound(acceptor_cx).is_pending());
  auto ours = outbound();
  // The client is not polled in between: opening the stream already put its first frame into the
  // pipe.
  EXPECT_TRUE(server->poll(cx).is_pending());
  EXPECT_GE(acceptor.count(), 1);
  auto got = server->poll_inbound(acceptor_cx);
  ASSERT_TRUE(got.is_ready() && *got);
}

TEST_F(YamuxMuxers, GoAwayClosesThePeer) {
  auto ours = outbound();
  auto theirs = inbound();
  auto closed = client->poll_close(cx);
  ASSERT_TRUE(closed.is_ready() && *closed);
  auto error = server->poll(cx);
  ASSERT_TRUE(error.is_ready());
  ASSERT_FALSE(*error);
  EXPECT_EQ(error->error().to_string(), "connection is closed");
  // The error stays with the muxer, so later calls report it as well and do not wait for streams
  // that cannot come.
  auto next = server->poll_inbound(cx);
  ASSERT_TRUE(next.is_ready() && !*next);
  EXPECT_EQ(next->error().kind, ConnectionError::Kind::Closed);
  Bytes buffer(4);
  auto read = theirs->poll_read(cx, buffer);
  // Reading 0 here would pass off a cut stream as complete.
  ASSERT_TRUE(read.is_ready() && !*read);  // the stream never got its FIN
  EXPECT_EQ(read->error().kind(), IoErrorKind::ConnectionReset);
  EXPECT_FALSE(*theirs->poll_write(cx, as_bytes("x")));
  auto reopen = client->poll_outbound(cx);
  ASSERT_TRUE(reopen.is_ready() && !*reopen);
}

TEST(YamuxConnection, PeerThatVanishesReportsClosedOrEof) {
  struct Case {
    const char* name;
    Bytes last_bytes;
    ConnectionError::Kind kind;
  };
  // An end on a frame boundary is an orderly Closed. Three bytes of a header, or 3 of an announced
  // 10 in a body, mean data was lost and give Io.
  const Case cases[] = {
      {"between frames", {}, ConnectionError::Kind::Closed},
      {"inside a header", Bytes{0, 0, 0}, ConnectionError::Kind::Io},
      {"inside a body", muxer_frame(FrameType::Data, flag::SYN, 1, 10, as_bytes("abc")), ConnectionError::Kind::Io},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [script, stream] = testing::scripted_stream();
    Muxer muxer(std::move(stream), Config{}, Mode::Server);
    script->feed(c.last_bytes);
    script->eof = true;
    CountingWaker waker;
    Context cx = waker.context();
    Poll<tl::expected<StreamMuxerEvent, ConnectionError>> error = pending;
    // What was fed may be taken in before the end is noticed, so a few polls are allowed.
    for (int i = 0; i < 3 && error.is_pending(); ++i) error = muxer.poll(cx);
    ASSERT_TRUE(error.is_ready());
    ASSERT_FALSE(*error);
    EXPECT_EQ(error->error().kind, c.kind);
    // The error is kept for this call too. In the last row a SYN did arrive, but no stream is
    // handed out for it.
    auto inbound = muxer.poll_inbound(cx);
    ASSERT_TRUE(inbound.is_ready() && !*inbound);
    EXPECT_EQ(inbound->error().kind, c.kind);
  }
}

TEST(YamuxConnection, OnlyThePeersFinEndsAStreamCleanlyOnceTheConnectionIsGone) {
  struct Case {
    const char* name;
    std::uint16_t flags;
    bool read_before_the_end;
    const char* read_after_the_end;
    bool clean_end;
  };
  // The FIN decides. With it, unread data can still be read after the connection is gone, followed
  // by 0. Without it the stream ends in ConnectionReset, and in the last row the 4 bytes that had
  // arrived are not handed out either.
  const Case cases[] = {
      {"finished and read", flag::SYN | flag::FIN, true, "", true},
      {"cut before its FIN", flag::SYN, true, "", false},
      {"finished but left unread: still read to its end", flag::SYN | flag::FIN, false, "body", true},
      {"cut with its data unread", flag::SYN, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [script, socket] = testing::scripted_stream();
    Muxer muxer(std::move(socket), Config{}, Mode::Server);
    script->feed(muxer_frame(FrameType::Data, c.flags, 1, 4, as_bytes("body")));
    CountingWaker waker;
    Context cx = waker.context();
    // No poll() comes first: poll_inbound() reads the socket itself.
    auto inbound = muxer.poll_inbound(cx);
    ASSERT_TRUE(inbound.is_ready() && *inbound);
    StreamBox stream = std::move(**inbound);
    Bytes buffer(16);
    if (c.read_before_the_end) {
      ASSERT_EQ(stream->poll_read(cx, buffer)->value(), 4u);
    }
    // The socket ends only after the stream was accepted and, where the row says so, read.
    script->eof = true;
    ASSERT_TRUE(muxer.poll(cx).is_ready());
    // An empty text means no data is expected, so the read further down is the first after the end
    // and must give the final result.
    if (*c.read_after_the_end != '\0') {
      auto rest = stream->poll_read(cx, buffer);
      ASSERT_TRUE(rest.is_ready() && *rest);
      EXPECT_EQ(as_text(ByteView(buffer).first(**rest)), c.read_after_the_end);
    }
    auto read = stream->poll_read(cx, buffer);
    ASSERT_TRUE(read.is_ready());
    if (c.clean_end) {
      EXPECT_EQ(read->value(), 0u);
    } else {
      ASSERT_FALSE(*read);
      EXPECT_EQ(read->error().kind(), IoErrorKind::ConnectionReset);
    }
  }
}

TEST(YamuxConnection, WritersWaitForRoomInTheOutputQueueAndAreWokenWhenItDrains) {
  auto [script, socket] = testing::scripted_stream();
  // The socket takes no bytes at first, so whatever the muxer sends stays in its queue.
  script->write_room = 0;
  Muxer muxer(std::move(socket), Config{}, Mode::Client);
  CountingWaker waker;
  Context cx = waker.context();
  // Both streams are opened while the queue still has room for their frames.
  auto first = muxer.poll_outbound(cx);
  auto second = muxer.poll_outbound(cx);
  ASSERT_TRUE(first.is_ready() && *first && second.is_ready() && *second);
  Bytes window(kDefaultWindow, 1);
  ASSERT_EQ((**first)->poll_write(cx, window)->value(), window.size());  // fills the queue
  CountingWaker writer;
  Context writer_cx = writer.context();
  // The second stream has its own untouched window, so what holds it back is the queue that all
  // streams share.
  EXPECT_TRUE((**second)->poll_write(writer_cx, as_bytes("x")).is_pending());
  script->open_room(Session::kOutgoingLimit / 2);  // some of the queue leaves, not all
  EXPECT_TRUE(muxer.poll(cx).is_pending());
  EXPECT_GE(writer.count(), 1);
  EXPECT_EQ((**second)->poll_write(writer_cx, as_bytes("x"))->value(), 1u);
}

// The socket keeps only the waker of its last poll, so every stream waiting for its bytes to
// leave must be woken by the connection once the queue is written and flushed.
TEST(YamuxConnection, EveryStreamWaitingInFlushIsWokenWhenTheQueueLeaves) {
  auto [script, socket] = testing::scripted_stream();
  script->write_room = 0;
  Muxer muxer(std::move(socket), Config{}, Mode::Client);
  CountingWaker waker;
  Context cx = waker.context();
  auto first = muxer.poll_outbound(cx);
  auto second = muxer.poll_outbound(cx);
  ASSERT_TRUE(first.is_ready() && *first && second.is_ready() && *second);
  CountingWaker first_flusher, second_flusher;
  Context first_cx = first_flusher.context(), second_cx = second_flusher.context();
  ASSERT_EQ((**first)->poll_write(first_cx, as_bytes("request"))->value(), 7u);
  // Writing succeeds as soon as the bytes are queued; flushing stays pending until they have left
  // through the socket.
  EXPECT_TRUE((**first)->poll_flush(first_cx).is_pending());
  ASSERT_EQ((**second)->poll_write(second_cx, as_bytes("request"))->value(), 7u);
  EXPECT_TRUE((**second)->poll_flush(second_cx).is_pending());
  EXPECT_TRUE(muxer.poll(cx).is_pending());  // the connection's own task polls last
  // Wakes the waker of the latest poll, the muxer's own. The flushers can learn of it only through
  // the muxer.
  script->open_room(SIZE_MAX);
  EXPECT_TRUE(muxer.poll(cx).is_pending());  // woken by the socket, it writes the queue out
  EXPECT_GE(first_flusher.count(), 1);
  EXPECT_GE(second_flusher.count(), 1);
  EXPECT_TRUE((**first)->poll_flush(first_cx).is_ready());
  EXPECT_TRUE((**second)->poll_flush(second_cx).is_ready());
}

TEST(YamuxConnection, APeerThatStopsReadingCannotMakeUsBufferWithoutLimit) {
  auto [script, stream] = testing::scripted_stream();
  Muxer muxer(std::move(stream), Config{}, Mode::Server);
  // A flood of pings, each asking for an answer, while the peer reads nothing back.
  Bytes flood;
  // Stream id 0 addresses the connection itself, and the length field carries the ping's value.
  // With 12-byte headers and no body the flood is 1.2 MB, and its answers would be as large.
  for (int i = 0; i < 100000; ++i) append(flood, muxer_frame(FrameType::Ping, flag::SYN, 0, static_cast<std::uint32_t>(i)));
  script->feed(flood);
  script->write_room = 0;
  CountingWaker waker;
  Context cx = waker.context();
  // A full queue is no error: the muxer stays pending through all the polls and just stops taking
  // input.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(muxer.poll(cx).is_pending());
  // Reading stopped once the answers queued up to the limit.
  const std::size_t answered = (flood.size() - script->incoming.size()) / kHeaderSize;
  EXPECT_GT(script->incoming.size(), 0u);
  // The count covers all input taken from the script, answered or not, so 16 KiB is allowed on top
  // of the queue limit for bytes already read in.
  EXPECT_LE(answered * kHeaderSize, Session::kOutgoingLimit + 16 * 1024);
  // Once the peer reads again, the connection goes on.
  script->open_room(SIZE_MAX);
  for (int i = 0; i < 1000 && script->written.size() < flood.size(); ++i) ASSERT_TRUE(muxer.poll(cx).is_pending());
  EXPECT_TRUE(script->incoming.empty());
  // An answer is as long as its ping, so equal sizes mean that none was dropped while the queue
  // was full.
  EXPECT_EQ(script->written.size(), flood.size());
}

}  // namespace
}  // namespace corvetail::p2p::yamux
