#include "p2p/protocols/autonat/autonat_codec.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/util/varint.hpp"
#include "tests/p2p/core/stream_helpers.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::autonat {
namespace {

// Counts how many bytes each read asked for, to show that no read passes the record's end.
class CountingStream final : public AsyncStream {
 public:
  explicit CountingStream(StreamBox inner) : inner_(std::move(inner)) {}
  std::vector<std::size_t> asked;

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override {
    asked.push_back(buffer.size());
    return inner_->poll_read(cx, buffer);
  }
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override { return inner_->poll_write(cx, bytes); }
  PollIo<void> poll_flush(Context& cx) override { return inner_->poll_flush(cx); }
  PollIo<void> poll_close(Context& cx) override { return inner_->poll_close(cx); }

 private:
  StreamBox inner_;
};

class AutonatCodecTest : public ::testing::Test {
 protected:
  MemoryPipe pipe = memory_pipe();
  AutonatCodec codec;
  CountingWaker waker;
  Context cx = waker.context();
  const std::string protocol = kProtocolName;

  template <class T>
  Poll<IoResult<T>> run(BoxFuture<IoResult<T>>& future) {
    return future->poll(cx);
  }
  void send_raw(const Bytes& bytes) {
    testing::write_now(*pipe.right, std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(AutonatCodecTest, RequestAndResponseCrossAStreamAndEachWriteClosesItsDirection) {
  const DialRequest request{PeerId::random(), {addr("/ip4/192.0.2.1/tcp/4001")}};
  auto writing = codec.write_request(protocol, *pipe.left, request);
  auto written = run(writing);
  ASSERT_TRUE(written.is_ready());
  EXPECT_TRUE(written->has_value());
  auto reading = codec.read_request(protocol, *pipe.right);
  auto read = run(reading);
  ASSERT_TRUE(read.is_ready());
  EXPECT_EQ(**read, request);
  EXPECT_TRUE(testing::at_end(*pipe.right));

  const DialResponse response{tl::unexpected(ProbeResponseError::DialError), "transport"};
  auto answering = codec.write_response(protocol, *pipe.right, response);
  ASSERT_TRUE(run(answering).is_ready());
  auto receiving = codec.read_response(protocol, *pipe.left);
  auto received = run(receiving);
  ASSERT_TRUE(received.is_ready());
  EXPECT_EQ(**received, response);
  EXPECT_TRUE(testing::at_end(*pipe.left));
}

TEST_F(AutonatCodecTest, ReadingWaitsForAWholeRecordAndNeverReadsPastIt) {
  auto counting = std::make_unique<CountingStream>(std::move(pipe.left));
  CountingStream& stream = *counting;
  const Bytes record = encode_dial_response(DialResponse{addr("/ip4/1.2.3.4/tcp/5"), std::nullopt});
  Bytes frame = encode_uvarint(record.size());
  append(frame, record);

  auto reading = codec.read_response(protocol, stream);
  send_raw(Bytes(frame.begin(), frame.begin() + 3));
  EXPECT_TRUE(run(reading).is_pending());
  const int wakes = waker.count();
  Bytes rest(frame.begin() + 3, frame.end());
  append(rest, Bytes{0x99, 0x99});  // bytes after the record stay in the stream
  send_raw(rest);
  EXPECT_GT(waker.count(), wakes);
  auto read = run(reading);
  ASSERT_TRUE(read.is_ready());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->result, addr("/ip4/1.2.3.4/tcp/5"));
  EXPECT_EQ(testing::read_available(stream), "\x99\x99");
  EXPECT_EQ(stream.asked.front(), 1u);  // the length prefix is read a byte at a time
}

TEST_F(AutonatCodecTest, RecordsAboveTheLimitAreRefusedFromThePrefix) {
  auto reading = codec.read_request(protocol, *pipe.left);
  send_raw(encode_uvarint(kMaxMessageSize + 1));
  auto read = run(reading);
  ASSERT_TRUE(read.is_ready());
  ASSERT_FALSE(read->has_value());
  EXPECT_EQ(read->error().to_string(), "message with 1025b exceeds maximum of 1024b");
}

TEST_F(AutonatCodecTest, AStreamEndingEarlyIsAnUnexpectedEndOfFile) {
  const std::pair<const char*, Bytes> cases[] = {
      {"nothing sent", Bytes{}},
      {"half a prefix", Bytes{0x80}},
      {"half a record", Bytes{0x05, 0x08, 0x00}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    MemoryPipe fresh = memory_pipe();
    if (!bytes.empty()) testing::write_now(*fresh.right, std::string(bytes.begin(), bytes.end()));
    testing::close_now(*fresh.right);
    auto reading = codec.read_request(protocol, *fresh.left);
    auto read = reading->poll(cx);
    ASSERT_TRUE(read.is_ready());
    ASSERT_FALSE(read->has_value());
    EXPECT_EQ(read->error().kind(), IoErrorKind::UnexpectedEof);
  }
}

TEST_F(AutonatCodecTest, AnUndecodableRecordIsInvalidData) {
  auto reading = codec.read_response(protocol, *pipe.left);
  send_raw(Bytes{0x02, 0x08, 0x00});  // a dial request where a response belongs
  auto read = run(reading);
  ASSERT_TRUE(read.is_ready());
  ASSERT_FALSE(read->has_value());
  EXPECT_EQ(read->error().kind(), IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace corvetail::p2p::autonat
