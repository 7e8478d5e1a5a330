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

TEST(SubstreamUpgrade, NegotiatedStreamKeepsTheCounterUntilDropped) {
  auto pipe = memory_pipe();
  StreamCounter counter;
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
  ASSERT_TRUE(outbound && outbound->has_value());
  ASSERT_TRUE(inbound && inbound->has_value());
  EXPECT_EQ((*inbound)->protocol, "/a/1");
  dialer.reset();
  listener.reset();
  EXPECT_FALSE(counter.no_live_streams());
  outbound.reset();
  inbound.reset();
  EXPECT_TRUE(counter.no_live_streams());
}

}  // namespace
}  // namespace corvetail::p2p
