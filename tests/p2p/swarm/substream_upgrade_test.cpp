#include "p2p/swarm/substream_upgrade.hpp"

#include <gtest/gtest.h>

#include "tests/p2p/swarm/connection_test_support.hpp"

namespace corvetail::p2p {
namespace {

using Result = SubstreamUpgradeResult<test::NamesUpgrade>;
using Kind = StreamUpgradeFailure<Infallible>::Kind;

Poll<Result> poll_outbound(BoxFuture<Result>& future) {
  CountingWaker waker;
  Context cx = waker.context();
  return future->poll(cx);
}

TEST(SubstreamUpgrade, OutboundWithoutNamesFailsWithoutWritingAnything) {
  auto pipe = memory_pipe();
  StreamCounter counter;
  auto future = upgrade_outbound_stream(std::move(pipe.left), test::NamesUpgrade{{}}, Version::V1, counter.clone());
  auto done = poll_outbound(future);
  ASSERT_TRUE(done.is_ready());
  ASSERT_FALSE(done->has_value());
  EXPECT_EQ(done->error().kind(), Kind::NegotiationFailed);
  future.reset();
  EXPECT_TRUE(counter.no_live_streams());
  CountingWaker waker;
  Context cx = waker.context();
  std::uint8_t byte;
  auto read = pipe.right->poll_read(cx, MutableByteSpan(&byte, 1));
  ASSERT_TRUE(read.is_ready());
  EXPECT_EQ(**read, 0u);  // closed without a byte
}

TEST(SubstreamUpgrade, InvalidFirstNameFailsAsIoEvenWithValidNamesAfterIt) {
  auto pipe = memory_pipe();
  StreamCounter counter;
  auto future = upgrade_outbound_stream(std::move(pipe.left), test::NamesUpgrade{{"no-slash", "/ok/1"}}, Version::V1,
                                        counter.clone());
  auto done = poll_outbound(future);
  ASSERT_TRUE(done.is_ready());
  ASSERT_FALSE(done->has_value());
  EXPECT_EQ(done->error().kind(), Kind::Io);
}

// Negotiates "/a/1" between an outbound and an inbound stream that both count on `counter`.
std::pair<Result, Result> negotiate_pair(StreamCounter& counter) {
  auto pipe = memory_pipe();
  auto dialer = upgrade_outbound_stream(std::move(pipe.left), test::NamesUpgrade{{"/a/1"}}, Version::V1, counter.clone());
  auto listener = upgrade_inbound_stream(std::move(pipe.right), test::NamesUpgrade{{"/b/1", "/a/1"}}, counter.clone());
  CountingWaker waker;
  Context cx = waker.context();
  std::optional<Result> outbound;
  std::optional<Result> inbound;
  for (int i = 0; i < 10 && !(outbound && inbound); ++i) {
    if (!outbound) {
      if (auto done = dialer->poll(cx); done.is_ready()) outbound = done.take();
    }
    if (!inbound) {
      if (auto done = listener->poll(cx); done.is_ready()) inbound = done.take();
    }
  }
  EXPECT_TRUE(outbound && outbound->has_value());
  EXPECT_TRUE(inbound && inbound->has_value());
  return {std::move(*outbound), std::move(*inbound)};
}

TEST(SubstreamUpgrade, NegotiatedStreamKeepsTheCounterUntilDropped) {
  StreamCounter counter;
  auto negotiated = std::make_optional(negotiate_pair(counter));
  ASSERT_TRUE(negotiated->first && negotiated->second);
  EXPECT_EQ(negotiated->second->protocol, "/a/1");
  EXPECT_FALSE(counter.no_live_streams());
  negotiated.reset();
  EXPECT_TRUE(counter.no_live_streams());
}

TEST(SubstreamUpgrade, ExcludedStreamsStopCountingButStayUsable) {
  StreamCounter counter;
  auto [outbound, inbound] = negotiate_pair(counter);
  ASSERT_TRUE(outbound && inbound);
  auto left = exclude_from_keep_alive(std::move(outbound->stream));
  EXPECT_FALSE(counter.no_live_streams());  // the inbound stream still counts
  auto right = exclude_from_keep_alive(std::move(inbound->stream));
  EXPECT_TRUE(counter.no_live_streams());

  CountingWaker waker;
  Context cx = waker.context();
  const std::uint8_t sent = 7;
  ASSERT_TRUE(left->poll_write(cx, ByteView(&sent, 1)).is_ready());
  ASSERT_TRUE(left->poll_flush(cx).is_ready());
  std::uint8_t received = 0;
  auto read = right->poll_read(cx, MutableByteSpan(&received, 1));
  ASSERT_TRUE(read.is_ready() && read->has_value());
  EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace corvetail::p2p
