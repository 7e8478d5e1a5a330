/*
 * Checks the private network layer against two kinds of peer: a second PnetStream over an
 * in-memory pipe, and a scripted stream whose input, write room and errors the test controls.
 * connect() runs both handshakes by hand, and transfer() moves data through the resulting streams.
 * The scripted tests take the local nonce from the first 24 bytes written and recompute the
 * expected ciphertext with keystream_xor. No event loop is involved: a CountingWaker supplies the
 * Context, and the tests decide when to poll again.
 */
#include "p2p/transports/pnet/lib.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "tests/p2p/transports/pnet/scripted_stream.hpp"

namespace corvetail::p2p {
namespace {

using testing::scripted_stream;

PnetKey key_of(std::uint8_t fill) {
  PnetKey key;
  key.bytes.fill(fill);
  return key;
}

// XOR makes this both encryption and decryption. The keystream starts at position 0 on each call,
// so `data` has to be everything sent under the nonce so far, not a later piece. The copy has no
// bound of its own: `nonce` must not be longer than Nonce.
Bytes keystream_xor(const PnetKey& key, ByteView nonce, ByteView data) {
  Nonce n;
  std::copy(nonce.begin(), nonce.end(), n.begin());
  XSalsa20Stream cipher(key.bytes, n);
  Bytes out(data.begin(), data.end());
  cipher.apply(out);
  return out;
}

/// Polls both exchanges in turn until both are done.
std::pair<std::unique_ptr<PnetStream>, std::unique_ptr<PnetStream>> connect(const PnetKey& left_key,
                                                                            const PnetKey& right_key) {
  auto pipe = memory_pipe(64);
  auto left = pnet_handshake(left_key, std::move(pipe.left));
  auto right = pnet_handshake(right_key, std::move(pipe.right));
  CountingWaker waker;
  Context cx = waker.context();
  std::optional<PnetOutcome> left_done, right_done;
  // The ends are polled alternately because each waits for the other's nonce. A finished exchange
  // is not polled again, and the limit of 100 rounds turns a deadlock into a failed expectation.
  for (int round = 0; round < 100 && !(left_done && right_done); ++round) {
    if (!left_done) {
      if (auto p = left->poll(cx); p.is_ready()) left_done = p.take();
    }
    if (!right_done) {
      if (auto p = right->poll(cx); p.is_ready()) right_done = p.take();
    }
  }
  // The optional says that the exchange finished, the outcome inside it that it succeeded. The
  // return statement goes through both levels to reach the stream.
  EXPECT_TRUE(left_done && *left_done);
  EXPECT_TRUE(right_done && *right_done);
  return {std::move(**left_done), std::move(**right_done)};
}

/// Sends `data` from one stream in writes of `write_piece` and reads it on the other in reads of `read_piece`.
Bytes transfer(PnetStream& from, PnetStream& to, ByteView data, std::size_t write_piece, std::size_t read_piece) {
  CountingWaker waker;
  Context cx = waker.context();
  Bytes received;
  std::size_t sent = 0;
  bool flushed = false;
  for (int round = 0; round < 100000 && received.size() < data.size(); ++round) {
    if (sent < data.size()) {
      // The stream may take fewer bytes than offered, so `sent` grows by the reported count and
      // the next round continues from there.
      auto w = from.poll_write(cx, data.subspan(sent, std::min(write_piece, data.size() - sent)));
      if (w.is_ready()) sent += w->value();
    } else if (!flushed) {
      // An accepted write can still sit in the stream's buffer. Without this flush the last bytes
      // might never reach the reader.
      flushed = from.poll_flush(cx).is_ready();
    }
    Bytes buffer(read_piece);
    auto r = to.poll_read(cx, buffer);
    // Only the first value() bytes of the buffer were filled; the rest is padding from its
    // construction.
    if (r.is_ready()) received.insert(received.end(), buffer.begin(), buffer.begin() + r->value());
  }
  return received;
}

TEST(Pnet, SameKeyCarriesBytesUnchangedForAnySplit) {
  Bytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  struct Split {
    std::size_t write_piece, read_piece;
  };
  // The second transfer swaps the pieces, so Split{100, 3} writes 100 and reads 3 one way, then
  // writes 3 and reads 100 the other. The cipher position must follow the bytes, not the calls.
  for (Split split : {Split{1, 1}, Split{7, 64}, Split{100, 3}, Split{5000, 5000}}) {
    SCOPED_TRACE(split.write_piece * 10000 + split.read_piece);
    auto [left, right] = connect(key_of(1), key_of(1));
    EXPECT_EQ(transfer(*left, *right, data, split.write_piece, split.read_piece), data);
    EXPECT_EQ(transfer(*right, *left, data, split.read_piece, split.write_piece), data);
  }
}

// This layer does not detect a wrong key: the handshake succeeds and the length is right, but the
// content differs. Noticing that is left to whatever reads the stream.
TEST(Pnet, OtherKeyCompletesTheExchangeButReadsNoise) {
  auto [left, right] = connect(key_of(1), key_of(2));
  Bytes data = to_bytes("/multistream/1.0.0\n");
  Bytes received = transfer(*left, *right, data, 100, 100);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_NE(received, data);
}

TEST(Pnet, ExchangeWaitsForANonceSentInPiecesAndLeavesFollowingBytesUnread) {
  auto [script, stream] = scripted_stream();
  script->read_piece = 5;
  const PnetKey key = key_of(9);
  auto exchange = pnet_handshake(key, std::move(stream));
  CountingWaker waker;
  Context cx = waker.context();
  Bytes remote_nonce(24, 0x42);
  script->feed(ByteView(remote_nonce).first(20));
  // 20 of the 24 nonce bytes have arrived, in reads of 5, so the exchange has to keep them and
  // wait for the other 4.
  EXPECT_TRUE(exchange->poll(cx).is_pending());
  EXPECT_EQ(script->written.size(), 24u);  // our nonce left before we read
  EXPECT_EQ(script->flushes, 1);
  Bytes tail = keystream_xor(key, remote_nonce, as_bytes("hello"));
  script->feed(ByteView(remote_nonce).subspan(20));
  script->feed(tail);
  // Reads are no longer limited, so an exchange that asked for more than the missing 4 bytes would
  // now swallow the start of the tail. The 5 bytes still in `incoming` show that it did not.
  script->read_piece = SIZE_MAX;
  auto done = exchange->poll(cx);
  ASSERT_TRUE(done.is_ready());
  ASSERT_TRUE(*done);
  auto pnet = std::move(**done);
  EXPECT_EQ(script->incoming.size(), 5u);
  Bytes buffer(16);
  auto got = pnet->poll_read(cx, buffer);
  ASSERT_TRUE(got.is_ready());
  EXPECT_EQ(as_text(ByteView(buffer).first(got->value())), "hello");
  // Our own writes run under our nonce from keystream position 0.
  Bytes local_nonce(script->written.begin(), script->written.end());
  ASSERT_TRUE(pnet->poll_write(cx, as_bytes("abc")).is_ready());
  EXPECT_EQ(Bytes(script->written.begin() + 24, script->written.end()),
            keystream_xor(key, local_nonce, as_bytes("abc")));
}

TEST(Pnet, ExchangeFailures) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing. It prepares the script
    // before the handshake gets the stream.
    void (*arrange)(testing::Script&);
    std::string text;
  };
  const Case cases[] = {
      {"peer closes after 10 nonce bytes",
       [](testing::Script& s) {
         s.feed(Bytes(10, 1));
         s.eof = true;
       },
       "Handshake error: unexpected end of file"},
      {"write accepts nothing", [](testing::Script& s) { s.zero_writes = true; }, "Handshake error: write zero"},
      {"write fails",
       [](testing::Script& s) { s.write_errors.push_back(IoError(IoErrorKind::BrokenPipe, "gone")); },
       "Handshake error: gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [script, stream] = scripted_stream();
    c.arrange(*script);
    auto exchange = pnet_handshake(key_of(1), std::move(stream));
    CountingWaker waker;
    Context cx = waker.context();
    // One poll must be enough, since each script provides its failure from the start.
    auto done = exchange->poll(cx);
    ASSERT_TRUE(done.is_ready());
    ASSERT_FALSE(*done);
    EXPECT_EQ(done->error().to_string(), c.text);
    EXPECT_EQ(done->error().debug().rfind("HandshakeError(", 0), 0u);
  }
}

// Opens a stream for each test and leaves `written` empty, so that it holds nothing but ciphertext
// from keystream position 0. `cx` is initialised from `waker` and has to stay declared after it.
struct PnetOpenStream : ::testing::Test {
  std::shared_ptr<testing::Script> script;
  std::unique_ptr<PnetStream> pnet;
  Bytes local_nonce;
  const PnetKey key = key_of(3);
  CountingWaker waker;
  Context cx = waker.context();

  void SetUp() override {
    auto [s, stream] = scripted_stream();
    script = s;
    // The peer's nonce is supplied in advance, which lets the handshake finish in a single poll.
    script->feed(Bytes(24, 7));
    auto done = pnet_handshake(key, std::move(stream))->poll(cx);
    ASSERT_TRUE(done.is_ready() && *done);
    pnet = std::move(**done);
    local_nonce = script->written;
    script->written.clear();
  }
};

TEST_F(PnetOpenStream, BlockedWriteTakesNothingUntilEarlierBytesHaveLeft) {
  script->write_room = 0;
  auto first = pnet->poll_write(cx, as_bytes("abc"));
  ASSERT_TRUE(first.is_ready());
  // The bytes are already encrypted and buffered, so the keystream has moved on. Reporting pending
  // would make the caller offer them again, and they would be sent twice.
  EXPECT_EQ(first->value(), 3u);  // second flush pending: count still reported
  EXPECT_TRUE(pnet->poll_write(cx, as_bytes("def")).is_pending());
  EXPECT_TRUE(pnet->poll_flush(cx).is_pending());
  script->open_room(SIZE_MAX);
  EXPECT_EQ(waker.count(), 1);
  auto second = pnet->poll_write(cx, as_bytes("def"));
  ASSERT_TRUE(second.is_ready());
  EXPECT_EQ(second->value(), 3u);
  // The ciphertext matches one unbroken "abcdef", so the write of "def" that was refused used up
  // no keystream.
  EXPECT_EQ(script->written, keystream_xor(key, local_nonce, as_bytes("abcdef")));
}

TEST_F(PnetOpenStream, PartialInnerWritesKeepTheRestForTheNextFlush) {
  script->write_room = 2;
  // The caller is told 6 although the inner stream took only 2; the other 4 stay buffered.
  // poll_close has to send them before it closes the inner stream.
  ASSERT_EQ(pnet->poll_write(cx, as_bytes("abcdef"))->value(), 6u);
  EXPECT_EQ(script->written.size(), 2u);
  script->open_room(SIZE_MAX);
  ASSERT_TRUE(pnet->poll_close(cx).is_ready());
  EXPECT_TRUE(script->closed);
  EXPECT_EQ(script->written, keystream_xor(key, local_nonce, as_bytes("abcdef")));
}

TEST_F(PnetOpenStream, FlushErrorsKeepTheirKindAndInterruptionsAreRetried) {
  script->write_errors.push_back(IoError(IoErrorKind::Interrupted));
  // The interruption is retried within the same call and does not reach the caller.
  ASSERT_EQ(pnet->poll_write(cx, as_bytes("ab"))->value(), 2u);
  EXPECT_EQ(script->written.size(), 2u);

  script->zero_writes = true;
  auto zero = pnet->poll_write(cx, as_bytes("cd"));
  ASSERT_TRUE(zero.is_ready());
  // The write fails, but "cd" has already been encrypted and stays in the buffer. The final
  // comparison shows that it goes out once, without being written again.
  ASSERT_FALSE(*zero);
  EXPECT_EQ(zero->error().kind(), IoErrorKind::WriteZero);
  EXPECT_EQ(zero->error().to_string(), "Failed to write buffered data");

  script->zero_writes = false;
  script->write_errors.push_back(IoError(IoErrorKind::ConnectionReset, "reset"));
  auto reset = pnet->poll_flush(cx);
  ASSERT_TRUE(reset.is_ready());
  EXPECT_EQ(reset->error().kind(), IoErrorKind::ConnectionReset);
  // The encrypted "cd" stayed buffered and goes out now.
  ASSERT_TRUE(pnet->poll_flush(cx).is_ready());
  EXPECT_EQ(script->written, keystream_xor(key, local_nonce, as_bytes("abcd")));
}

TEST_F(PnetOpenStream, EndOfStreamConsumesNoKeystream) {
  Bytes buffer(8);
  script->eof = true;
  EXPECT_EQ(pnet->poll_read(cx, buffer)->value(), 0u);
  // The nonce of 24 sevens is the one SetUp fed as the peer's. Decryption succeeds only if the
  // empty read before it left the cipher at position 0.
  script->feed(keystream_xor(key, Bytes(24, 7), as_bytes("xyz")));
  auto got = pnet->poll_read(cx, buffer);
  EXPECT_EQ(as_text(ByteView(buffer).first(got->value())), "xyz");
}

TEST(Pnet, EachConnectionDrawsItsOwnNonce) {
  auto [first_script, first] = scripted_stream();
  auto [second_script, second] = scripted_stream();
  CountingWaker waker;
  Context cx = waker.context();
  // Nothing was fed, so the exchange stops after sending its own nonce, and `written` holds just
  // that. With the same key, a repeated nonce would give two connections the same keystream.
  EXPECT_TRUE(pnet_handshake(key_of(1), std::move(first))->poll(cx).is_pending());
  EXPECT_TRUE(pnet_handshake(key_of(1), std::move(second))->poll(cx).is_pending());
  EXPECT_NE(first_script->written, second_script->written);
}

}  // namespace
}  // namespace corvetail::p2p
