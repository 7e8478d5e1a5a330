/*
 * Polls both ends of an in-memory pipe by hand, with no executor, so a pending result matters only
 * through the waker it leaves, whose wake-ups the tests count. The size passed in bounds what one
 * direction holds unread. A result nests readiness, then success or an IoError, then a byte count,
 * hence the double dereference. The last test covers IoError's own text and wrapped value.
 */
#include "p2p/core/memory_pipe.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"

namespace corvetail::p2p {
namespace {

TEST(MemoryPipe, BytesCrossAndWakeTheWaitingReader) {
  auto pipe = memory_pipe(8);
  CountingWaker reader_waker, writer_waker;
  Context reader_cx = reader_waker.context(), writer_cx = writer_waker.context();
  std::uint8_t buffer[4];

  // This early poll finds nothing and leaves the reader's waker with the pipe; without it the
  // write below would have no one to wake and the count would stay 0.
  EXPECT_TRUE(pipe.right->poll_read(reader_cx, buffer).is_pending());
  auto wrote = pipe.left->poll_write(writer_cx, as_bytes("abcdef"));
  ASSERT_TRUE(wrote.is_ready());
  EXPECT_EQ(**wrote, 6u);
  EXPECT_EQ(reader_waker.count(), 1);

  auto got = pipe.right->poll_read(reader_cx, buffer);
  ASSERT_TRUE(got.is_ready());
  EXPECT_EQ(as_text(ByteView(buffer, **got)), "abcd");
}

// A stream without bytes of its own appends through room it gives back: `out` keeps its size
// while nothing came, and grows by what was read, never by the room asked for.
TEST(MemoryPipe, AppendingReadsGrowTheBufferOnlyByWhatArrived) {
  auto pipe = memory_pipe(8);
  CountingWaker waker;
  Context cx = waker.context();
  Bytes out = to_bytes("ab");
  EXPECT_TRUE(pipe.right->poll_read_append(cx, out, 16).is_pending());
  EXPECT_EQ(as_text(out), "ab");
  ASSERT_EQ(**pipe.left->poll_write(cx, as_bytes("cdefg")), 5u);
  // Room for 3 takes "cde" of the five bytes waiting; the next read offers 16 but gets only the
  // remaining "fg".
  EXPECT_EQ(**pipe.right->poll_read_append(cx, out, 3), 3u);
  EXPECT_EQ(**pipe.right->poll_read_append(cx, out, 16), 2u);
  EXPECT_EQ(as_text(out), "abcdefg");
  ASSERT_TRUE(pipe.left->poll_close(cx).is_ready());
  // After the close, an empty pipe answers 0 at once instead of pending.
  EXPECT_EQ(**pipe.right->poll_read_append(cx, out, 16), 0u);
  EXPECT_EQ(as_text(out), "abcdefg");
}

TEST(MemoryPipe, FullDirectionMakesWritesPendingUntilRead) {
  auto pipe = memory_pipe(4);
  CountingWaker writer_waker;
  Context cx = writer_waker.context();
  EXPECT_EQ(**pipe.left->poll_write(cx, as_bytes("abcdef")), 4u);
  // Six bytes into room for 4 gave a short write, not a pending one; only a write that finds no
  // room at all pends and leaves its waker.
  EXPECT_TRUE(pipe.left->poll_write(cx, as_bytes("ef")).is_pending());

  std::uint8_t buffer[2];
  EXPECT_EQ(**pipe.right->poll_read(cx, buffer), 2u);
  EXPECT_EQ(writer_waker.count(), 1);
  EXPECT_EQ(**pipe.left->poll_write(cx, as_bytes("ef")), 2u);
}

TEST(MemoryPipe, CloseEndsTheDirectionAfterTheBufferedBytes) {
  auto pipe = memory_pipe();
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_EQ(**pipe.left->poll_write(cx, as_bytes("xy")), 2u);
  ASSERT_TRUE(pipe.left->poll_close(cx)->has_value());
  std::uint8_t buffer[8];
  EXPECT_EQ(**pipe.right->poll_read(cx, buffer), 2u);
  EXPECT_EQ(**pipe.right->poll_read(cx, buffer), 0u);
  // The other direction stays open.
  EXPECT_EQ(**pipe.right->poll_write(cx, as_bytes("z")), 1u);
}

TEST(MemoryPipe, DroppedEndBreaksWritesTowardsIt) {
  auto pipe = memory_pipe();
  CountingWaker waker;
  Context cx = waker.context();
  pipe.right.reset();
  auto wrote = pipe.left->poll_write(cx, as_bytes("x"));
  ASSERT_TRUE(wrote.is_ready());
  ASSERT_FALSE(wrote->has_value());
  EXPECT_EQ(wrote->error().kind(), IoErrorKind::BrokenPipe);
  std::uint8_t buffer[1];
  // For the surviving end, a departed peer is an error when writing but an ordinary end of stream
  // when reading.
  EXPECT_EQ(**pipe.left->poll_read(cx, buffer), 0u);
}

TEST(IoError, TextComesFromWrappedErrorThenTextThenKind) {
  EXPECT_EQ(IoError(IoErrorKind::UnexpectedEof).to_string(), "unexpected end of file");
  EXPECT_EQ(IoError(IoErrorKind::InvalidData, "bad").to_string(), "bad");
  struct Inner {
    std::string to_string() const { return "inner text"; }
    int code = 7;
  };
  IoError wrapped = IoError::wrap(IoErrorKind::Other, Inner{});
  EXPECT_EQ(wrapped.to_string(), "inner text");
  ASSERT_NE(wrapped.inner_as<Inner>(), nullptr);
  EXPECT_EQ(wrapped.inner_as<Inner>()->code, 7);
  // Asking for a type other than the wrapped one gives null, not a failure.
  EXPECT_EQ(wrapped.inner_as<std::string>(), nullptr);
}

}  // namespace
}  // namespace corvetail::p2p
