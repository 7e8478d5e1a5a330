/*
 * Checks the Noise stream layer from both ends: plaintext passes through an Output while a
 * scripted stream below it holds the wire bytes. The fixture completes a real handshake in memory,
 * gives one cipher state to the Output and keeps the other as the peer that seals incoming frames
 * and opens written ones. Both cipher states count messages, so frames must be fed and decrypted
 * in the order they were sealed. On the wire a frame is a two-byte big-endian length, then the
 * ciphertext with its 16-byte tag.
 */
#include "p2p/transports/noise/io.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "tests/p2p/transports/pnet/scripted_stream.hpp"

namespace corvetail::p2p::noise {
namespace {

// Runs the three XX messages with empty payloads. The initiator writes messages 0 and 2 and the
// responder message 1; only then can both sides split into transport states, the initiator's
// returned first.
std::pair<TransportState, TransportState> transport_pair() {
  HandshakeState initiator{Role::Initiator, {}, DhKeypair::generate()};
  HandshakeState responder{Role::Responder, {}, DhKeypair::generate()};
  for (int i = 0; i < 3; ++i) {
    Bytes message, payload;
    EXPECT_TRUE((i % 2 == 0 ? initiator : responder).write_message({}, message));
    EXPECT_TRUE((i % 2 == 0 ? responder : initiator).read_message(message, payload));
  }
  return {*initiator.into_transport(), *responder.into_transport()};
}

/// An Output over a scripted stream, with the peer's cipher state to make and check frames.
struct NoiseOutput : ::testing::Test {
  // Shared with the stream that the Output owns, so a test can still feed input and inspect
  // written bytes after the stream has been moved away.
  std::shared_ptr<testing::Script> script;
  std::unique_ptr<Output> output;
  std::optional<TransportState> peer;
  CountingWaker waker;
  // Built from waker, so it must stay declared after it: members are initialized in declaration
  // order.
  Context cx = waker.context();

  // Replaces the script, the Output and the peer together, so a test may call it again to start
  // over with fresh keys and counters.
  void SetUp() override {
    auto [ours, theirs] = transport_pair();
    auto [s, stream] = testing::scripted_stream();
    script = s;
    output = std::make_unique<Output>(Framed(std::move(stream), NoiseCodec(std::move(ours))));
    peer.emplace(std::move(theirs));
  }

  // Each call uses up one of the peer's sending counters. Feed the frames in the order they were
  // made, or the Output cannot decrypt them.
  Bytes frame_from_peer(ByteView plaintext) {
    Bytes message, frame;
    EXPECT_TRUE(peer->write_message(plaintext, message));
    put_frame(message, frame);
    return frame;
  }

  /// Decrypts every whole frame written so far, returning the plaintexts.
  std::vector<Bytes> frames_written() {
    std::vector<Bytes> plaintexts;
    // take_frame removes what it returns from script->written, so a second call sees only frames
    // written since the first.
    while (auto message = take_frame(script->written)) {
      Bytes plain;
      EXPECT_TRUE(peer->read_message(*message, plain));
      plaintexts.push_back(plain);
    }
    return plaintexts;
  }

  IoResult<std::size_t> read(MutableByteSpan buffer) {
    auto got = output->poll_read(cx, buffer);
    EXPECT_TRUE(got.is_ready());
    // The fallback 0 merely lets the test go on after the failed expectation; a ready 0 means end
    // of stream.
    return got.is_ready() ? got.take() : IoResult<std::size_t>(0);
  }
};

TEST(NoiseFrame, TakeFrameWaitsForTheWholeFrame) {
  // The first case has half a length field, the second announces 3 bytes but holds 2. Both must
  // stay untouched so that later bytes can complete them.
  for (const Bytes& partial : {Bytes{0x00}, Bytes{0x00, 0x03, 0xaa, 0xbb}}) {
    Bytes source = partial;
    EXPECT_FALSE(take_frame(source));
    EXPECT_EQ(source, partial);
  }
  // The length 2 covers aa bb; the trailing 00 already belongs to the next frame's length and must
  // remain.
  Bytes source{0x00, 0x02, 0xaa, 0xbb, 0x00};
  EXPECT_EQ(take_frame(source), (Bytes{0xaa, 0xbb}));
  EXPECT_EQ(source, Bytes{0x00});
}

TEST(NoiseFrame, SwitchingBeforeTheHandshakeIsDoneFails) {
  NoiseCodec fresh(HandshakeState(Role::Initiator, {}, DhKeypair::generate()));
  auto refused = NoiseCodec::into_transport(std::move(fresh));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Io);
  EXPECT_EQ(refused.error().to_string(), "expect key to always be present at end of XX session");
  EXPECT_EQ(refused.error().io_error()->kind(), IoErrorKind::Other);

  // The responder knows the initiator's static key only after message 3.
  HandshakeState initiator(Role::Initiator, {}, DhKeypair::generate());
  NoiseCodec responder(HandshakeState(Role::Responder, {}, DhKeypair::generate()));
  Bytes first, wire;
  ASSERT_TRUE(initiator.write_message({}, first));
  put_frame(first, wire);
  ASSERT_TRUE(responder.decode_handshake(wire));
  Bytes second;
  ASSERT_TRUE(responder.encode(NoiseHandshakePayload{}, second));
  auto early = NoiseCodec::into_transport(std::move(responder));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind(), Error::Kind::Io);
}

TEST_F(NoiseOutput, ReadsTwoFramesFromOneReadAndSkipsEmptyOnes) {
  Bytes wire = frame_from_peer(as_bytes("first"));
  // An empty frame must not surface as a read of 0 bytes, which the caller would take for the end
  // of the stream.
  append(wire, frame_from_peer({}));
  append(wire, frame_from_peer(as_bytes("second")));
  script->feed(wire);
  Bytes buffer(100);
  EXPECT_EQ(as_text(ByteView(buffer).first(*read(buffer))), "first");
  EXPECT_EQ(as_text(ByteView(buffer).first(*read(buffer))), "second");
  EXPECT_TRUE(output->poll_read(cx, buffer).is_pending());
  script->eof = true;
  EXPECT_EQ(*read(buffer), 0u);  // end exactly between frames
}

TEST_F(NoiseOutput, SmallBufferReadsAFrameInPieces) {
  Bytes plain(100);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i);
  script->feed(frame_from_peer(plain));
  Bytes got;
  for (int i = 0; i < 10; ++i) {
    Bytes buffer(10);
    // The Output keeps the undelivered rest of the decrypted frame between calls, so one 100-byte
    // frame serves ten reads.
    ASSERT_EQ(*read(buffer), 10u);
    append(got, buffer);
  }
  EXPECT_EQ(got, plain);
  EXPECT_EQ(script->incoming.size(), 0u);
  Bytes empty;
  EXPECT_TRUE(output->poll_read(cx, empty).is_pending());  // waits for a frame even for an empty buffer
}

// Full-size frames arriving in odd pieces: frames end anywhere in the read buffer, so the
// partial frame left at its end has to move to the front without losing or reordering bytes.
TEST_F(NoiseOutput, FullFramesInOddPiecesComeOutWhole) {
  Bytes sent;
  for (int frame = 0; frame < 7; ++frame) {
    // Plaintext sizes shrink from 64511 to 58649 bytes in steps of 977, so frame ends do not line
    // up with the 40000-byte pieces.
    Bytes plain(MAX_FRAME_PLAINTEXT - static_cast<std::size_t>(frame) * 977);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + frame);
    script->feed(frame_from_peer(plain));
    append(sent, plain);
  }
  script->read_piece = 40000;
  script->eof = true;
  Bytes received;
  // Smaller than every frame sent, so each one also has to be handed out over several reads.
  Bytes buffer(30000);
  for (;;) {
    const std::size_t got = *read(buffer);
    if (got == 0) break;
    append(received, ByteView(buffer).first(got));
  }
  EXPECT_EQ(received, sent);
}

TEST_F(NoiseOutput, BadFramesFailWithInvalidData) {
  // The announced lengths, 0 and 3, are both shorter than the 16-byte tag, so neither message can
  // be authentic.
  for (Bytes wire : {Bytes{0x00, 0x00}, Bytes{0x00, 0x03, 1, 2, 3}}) {
    SetUp();
    script->feed(wire);
    Bytes buffer(10);
    auto got = read(buffer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), IoErrorKind::InvalidData);
  }
  // A tampered frame is consumed and the receiving counter stays where it was.
  SetUp();
  Bytes tampered = frame_from_peer(as_bytes("x"));
  // The last byte belongs to the tag, so the frame keeps a valid length and fails only at
  // authentication.
  tampered.back() ^= 1;
  script->feed(tampered);
  Bytes buffer(10);
  EXPECT_FALSE(read(buffer));
  EXPECT_TRUE(script->incoming.empty());
}

TEST_F(NoiseOutput, EndOfStreamInsideAFrame) {
  Bytes wire = frame_from_peer(as_bytes("abc"));
  // The frame is 2 + 3 + 16 = 21 bytes and 20 arrive. Ending here is an error, whereas an end
  // between frames reads as 0.
  wire.pop_back();
  script->feed(wire);
  script->eof = true;
  Bytes buffer(10);
  auto got = read(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(got.error().to_string(), "bytes remaining in stream");
}

TEST_F(NoiseOutput, WritesFillFramesAndFlushSendsThePartialOne) {
  Bytes big(100000, 0x5a);
  // A write accepts no more than the room left in the current frame, so the caller must offer the
  // remaining 35489 bytes again.
  EXPECT_EQ(*output->poll_write(cx, big).take(), MAX_FRAME_PLAINTEXT);
  EXPECT_TRUE(script->written.empty());
  EXPECT_EQ(*output->poll_write(cx, ByteView(big).subspan(MAX_FRAME_PLAINTEXT)).take(),
            big.size() - MAX_FRAME_PLAINTEXT);
  EXPECT_TRUE(script->written.empty());  // the full frame is queued, below the high-water mark
  ASSERT_TRUE(output->poll_flush(cx).is_ready());
  // 0xFC0F is 64527, the 64511 plaintext bytes plus the 16-byte tag; the length field does not
  // count itself.
  EXPECT_EQ(script->written[0], 0xFC);
  EXPECT_EQ(script->written[1], 0x0F);
  EXPECT_EQ(script->written.size(), (2 + MAX_FRAME_PLAINTEXT + 16) + (2 + big.size() - MAX_FRAME_PLAINTEXT + 16));
  auto frames = frames_written();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size() + frames[1].size(), big.size());
}

TEST_F(NoiseOutput, AFullFrameWaitsForTheNextWriteEvenAnEmptyOne) {
  Bytes full(MAX_FRAME_PLAINTEXT, 1);
  EXPECT_EQ(*output->poll_write(cx, full).take(), MAX_FRAME_PLAINTEXT);
  // The empty write seals the full buffer. One frame after the flush, not two, shows that no empty
  // frame follows it.
  EXPECT_EQ(*output->poll_write(cx, {}).take(), 0u);
  ASSERT_TRUE(output->poll_flush(cx).is_ready());
  EXPECT_EQ(frames_written().size(), 1u);  // flush found nothing more to send
  EXPECT_GE(script->flushes, 1);
}

TEST_F(NoiseOutput, FiveBytesMakeOneFrameOfTwentyThreeBytes) {
  EXPECT_EQ(*output->poll_write(cx, as_bytes("hello")).take(), 5u);
  ASSERT_TRUE(output->poll_flush(cx).is_ready());
  ASSERT_EQ(script->written.size(), 23u);
  EXPECT_EQ(script->written[0], 0x00);
  // 0x15 is 21, five bytes of text plus the 16-byte tag; with the length field that makes 23.
  EXPECT_EQ(script->written[1], 0x15);
  EXPECT_EQ(frames_written(), std::vector<Bytes>{to_bytes("hello")});
}

TEST_F(NoiseOutput, QueuedFramesLeaveOnlyAboveTheHighWaterMark) {
  Bytes full(MAX_FRAME_PLAINTEXT, 2);
  // Each write after the first seals the frame before it, so the fourth write leaves three frames
  // queued and its own bytes still in the buffer.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(*output->poll_write(cx, full).take(), MAX_FRAME_PLAINTEXT);
  EXPECT_TRUE(script->written.empty());  // three full frames, 193587 bytes, queued
  script->write_room = 0;
  // The fourth write passed with two frames queued, 129058 bytes; this one finds three and has to
  // drain them first. Being pending, it has taken none of its bytes, so the same data is offered
  // again below.
  EXPECT_TRUE(output->poll_write(cx, full).is_pending());  // the fourth must wait for the queue
  script->open_room(SIZE_MAX);
  ASSERT_EQ(*output->poll_write(cx, full).take(), MAX_FRAME_PLAINTEXT);
  // Only the three older frames have gone out. The fourth is now queued and the fifth buffered
  // until poll_close sends both.
  EXPECT_EQ(script->written.size(), 3u * 64529u);
  ASSERT_TRUE(output->poll_close(cx).is_ready());
  EXPECT_TRUE(script->closed);
  EXPECT_EQ(frames_written().size(), 5u);
}

TEST_F(NoiseOutput, WriteErrorsReachTheCaller) {
  EXPECT_EQ(*output->poll_write(cx, as_bytes("abc")).take(), 3u);
  script->zero_writes = true;
  auto zero = output->poll_flush(cx).take();
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(zero.error().to_string(), "End of file");
  script->zero_writes = false;
  // The failed flush keeps the sealed frame, and the retry sends that same one. Sealing it again
  // would use the next counter, and the peer could not open it.
  ASSERT_TRUE(output->poll_flush(cx).take());
  EXPECT_EQ(frames_written(), std::vector<Bytes>{to_bytes("abc")});
}

}  // namespace
}  // namespace corvetail::p2p::noise
