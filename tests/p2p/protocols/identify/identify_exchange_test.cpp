#include "p2p/protocols/identify/identify_exchange.hpp"

#include <gtest/gtest.h>

#include "../../core/stream_helpers.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/protocols/identify/identify_frame.hpp"

namespace corvetail::p2p::identify {
namespace {

using testing::close_now;
using testing::write_now;

template <class T>
T run_ready(BoxFuture<T>& future) {
  CountingWaker waker;
  Context cx = waker.context();
  auto polled = future->poll(cx);
  if (polled.is_pending()) throw std::runtime_error("exchange still pending");
  return polled.take();
}

std::string text(ByteView bytes) { return std::string(as_text(bytes)); }

class IdentifyExchangeTest : public ::testing::Test {
 protected:
  MemoryPipe pipe = memory_pipe(64 * 1024);
  Info info{Keypair::generate_ed25519().public_key(),
            "/crvt3/1.0.0",
            "agent",
            {Multiaddr::parse("/ip4/10.0.0.1/tcp/4001").value()},
            {StreamProtocol::try_from_owned("/crvt3/ping/1.0.0").value()},
            Multiaddr::parse("/ip4/127.0.0.1/tcp/9").value()};

  IdentifyProtocolError receive_error() {
    auto reader = receive_identify(std::move(pipe.right));
    auto result = run_ready(reader);
    if (result) throw std::runtime_error("record accepted");
    return result.error();
  }
};

TEST_F(IdentifyExchangeTest, SentRecordIsReceivedWholeAndTheStreamEnds) {
  auto sender = send_record(std::move(pipe.left), info);
  auto sent = run_ready(sender);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->agent_version, "agent");

  auto reader = receive_identify(std::move(pipe.right));
  auto received = run_ready(reader);
  ASSERT_TRUE(received) << received.error().debug();
  EXPECT_EQ(received->public_key, info.public_key);
  EXPECT_EQ(received->listen_addrs, info.listen_addrs);
  EXPECT_EQ(received->observed_addr, info.observed_addr);
  ASSERT_EQ(received->protocols.size(), 1u);
  EXPECT_EQ(received->protocols[0].as_str(), "/crvt3/ping/1.0.0");
}

TEST_F(IdentifyExchangeTest, RecordArrivingInPiecesWaitsForTheRest) {
  Bytes frame = frame_record(encode_identify_message(info.to_message()));
  auto reader = receive_push(std::move(pipe.right));
  CountingWaker waker;
  Context cx = waker.context();
  write_now(*pipe.left, text(ByteView(frame).first(5)));
  EXPECT_TRUE(reader->poll(cx).is_pending());
  write_now(*pipe.left, text(ByteView(frame).subspan(5)));
  EXPECT_GE(waker.count(), 1);
  auto push = reader->poll(cx);
  ASSERT_TRUE(push.is_ready());
  EXPECT_EQ(push->value().agent_version, "agent");
}

TEST_F(IdentifyExchangeTest, EndOfStreamBeforeAnyByteIsClosed) {
  close_now(*pipe.left);
  EXPECT_EQ(receive_error().kind(), IdentifyProtocolError::Kind::Closed);
}

TEST_F(IdentifyExchangeTest, EndOfStreamInsideTheFrameLeavesBytesRemaining) {
  write_now(*pipe.left, "\x05\x2a");
  close_now(*pipe.left);
  auto error = receive_error();
  ASSERT_EQ(error.kind(), IdentifyProtocolError::Kind::Frame);
  EXPECT_EQ(error.io_error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(error.io_error().to_string(), "bytes remaining in stream");
}

TEST_F(IdentifyExchangeTest, OversizedPrefixFailsWithoutWaitingForTheRecord) {
  write_now(*pipe.left, "\x81\x80\x01");  // 16385
  auto error = receive_error();
  ASSERT_EQ(error.kind(), IdentifyProtocolError::Kind::Frame);
  EXPECT_EQ(error.io_error().kind(), IoErrorKind::PermissionDenied);
}

TEST_F(IdentifyExchangeTest, UndecodableRecordIsAFrameError) {
  write_now(*pipe.left, "\x02\x1a\x05");
  auto error = receive_error();
  ASSERT_EQ(error.kind(), IdentifyProtocolError::Kind::Frame);
  EXPECT_EQ(error.io_error().kind(), IoErrorKind::InvalidData);
}

TEST_F(IdentifyExchangeTest, WriteThatAcceptsNothingIsEndOfFile) {
  auto stream = std::make_unique<testing::ZeroWriteStream>(std::move(pipe.left));
  stream->zero_writes = true;
  auto sender = send_record(std::move(stream), info);
  auto result = run_ready(sender);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().io_error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(result.error().io_error().to_string(), "End of file");
}

}  // namespace
}  // namespace corvetail::p2p::identify
