/*
 * Drives the store and reconciliation codecs over scripted streams, where a message is one frame:
 * a four-byte big-endian length and then a protobuf payload. The helpers build whole frames or a
 * bare length, so a test can announce more than it sends. Reading a store request also reserves
 * the announced length in a ReadBudget shared by the codec's peers, and the later tests check that
 * this reservation is limited, divided among peers and given back however the read ends.
 */
#include "core/node/framed_codecs.hpp"

#include <gtest/gtest.h>

#include "p2p/util/byte_order.hpp"
#include "tests/core/node/codec_harness.hpp"

namespace corvetail::core {
namespace {

using testing::read_with;
using testing::written_by;

// A payload of 10 bytes gives 14: 00 00 00 0a and then the payload.
Bytes frame(const Bytes& payload) {
  Bytes out(4);
  store_be32(out.data(), static_cast<std::uint32_t>(payload.size()));
  append(out, payload);
  return out;
}

// Announces a body that does not follow; enough to test a refusal made on the length alone.
Bytes length_only(std::uint32_t length) {
  Bytes out(4);
  store_be32(out.data(), length);
  return out;
}

const p2p::PeerId kPeer = p2p::PeerId::random();
const p2p::PeerId kOtherPeer = p2p::PeerId::random();

TEST(FramedCodecs, WritesOneFrameAndCloses) {
  StoreCodec codec;
  const store_wire::StoreOp hello = store_wire::Hello{};
  const Bytes written = written_by([&](auto& s) { return codec.write_request("", s, hello); });
  // Comparing with a frame built by hand pins the bytes on the wire. A round trip alone would also
  // pass if writer and reader shared the same mistake.
  EXPECT_EQ(written, frame(*store_wire::encode_store_request(hello)));
  auto read = read_with([&](auto& s) { return codec.read_request("", s); }, written);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, hello);

  ReconCodec recon_codec;
  const recon::Response reply{recon::ReconcileReply{{1, 0, 0}, 3}};
  const Bytes reply_bytes = written_by([&](auto& s) { return recon_codec.write_response("", s, reply); });
  EXPECT_EQ(read_with([&](auto& s) { return recon_codec.read_response("", s); }, reply_bytes), reply);
}

TEST(FramedCodecs, FrameFaults) {
  StoreCodec codec;
  // Folds the outcome into one text, "read" or the error, so each fault below is a single
  // comparison.
  const auto read_request = [&](const Bytes& script) {
    auto read = read_with([&](auto& s) { return codec.for_peer(kPeer).read_request("", s); }, script);
    return read ? std::string("read") : read.error().to_string();
  };
  Bytes at_cap = length_only(2'101'248);  // the cap is accepted; the body then runs short
  EXPECT_EQ(read_request(at_cap), "marco cortado");
  // One byte over the cap fails with a different text than a short body, which shows that the
  // length was judged before any body was awaited.
  EXPECT_EQ(read_request(length_only(2'101'249)), "marco de 2101249 bytes, el tope es 2101248");
  // A cut inside the four length bytes is reported as a plain end of file, unlike a cut inside the
  // payload.
  EXPECT_EQ(read_request({0, 0, 0}), p2p::IoError(p2p::IoErrorKind::UnexpectedEof).to_string());
  EXPECT_EQ(read_request(frame({})), "read");  // an empty payload is the unknown operation
  // The frame itself is complete, so this fault comes from decoding the payload.
  EXPECT_EQ(read_request(frame({0x5a, 0x09})), "sobre del almacén mal formado: protobuf no válido");
  // Half a payload: cut, and the budget is whole again.
  Bytes half = length_only(10);
  append(half, Bytes(5, 0));
  EXPECT_EQ(read_request(half), "marco cortado");
  EXPECT_EQ(codec.budget()->in_flight_bytes(), 0u);

  ReconCodec recon_codec;
  auto response = read_with([&](auto& s) { return recon_codec.read_response("", s); }, length_only(5'242'881));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().to_string(), "marco de 5242881 bytes, el tope es 5242880");
  auto bad = read_with([&](auto& s) { return recon_codec.read_request("", s); }, frame({0x00}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), p2p::IoErrorKind::InvalidData);
  EXPECT_EQ(bad.error().to_string(), "mensaje mal formado: sobre: protobuf no válido");

  // An unknown operation can be held in memory but has no encoding. The write ends with
  // InvalidInput before a byte goes out, so the other side does not see half a frame.
  const recon::Request unknown{recon::group_scope(to_bytes("g")), recon::UnknownOperation{}};
  testing::ScriptedStream out;
  auto write = recon_codec.write_request("", out, unknown);
  auto written = testing::drive(*write);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), p2p::IoErrorKind::InvalidInput);
  EXPECT_TRUE(out.written().empty());
}

TEST(FramedCodecs, ReadBudgetAndPeerShare) {
  const std::uint64_t limit = 400;
  auto budget = std::make_shared<ReadBudget>(limit);
  // Others hold all but 10 bytes of the budget.
  ASSERT_TRUE(budget->try_reserve(to_bytes("a"), 100));
  ASSERT_TRUE(budget->try_reserve(to_bytes("b"), 100));
  ASSERT_TRUE(budget->try_reserve(to_bytes("c"), 90));
  ASSERT_TRUE(budget->try_reserve(to_bytes("d"), 90));
  ASSERT_EQ(budget->in_flight_bytes(), limit - 20);
  ASSERT_TRUE(budget->try_reserve(to_bytes("e"), 10));
  StoreCodec codec(budget);
  const Bytes request = *store_wire::encode_store_request(store_wire::Push{Bytes(5, 1)});  // a 10-byte frame body
  ASSERT_EQ(request.size(), 10u);
  Bytes longer = *store_wire::encode_store_request(store_wire::Push{Bytes(6, 1)});
  // A body of 11 bytes would make 401 of 400, so it is refused; the 10-byte request after it
  // brings the total to exactly 400 and fits.
  auto over = read_with([&](auto& s) { return codec.for_peer(kPeer).read_request("", s); }, frame(longer));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "presupuesto de lectura agotado: 390 de 400 bytes en vuelo y un marco de 11");
  EXPECT_TRUE(read_with([&](auto& s) { return codec.for_peer(kPeer).read_request("", s); }, frame(request)));
  // Back at 390: a finished read returns its reservation.
  EXPECT_EQ(budget->in_flight_bytes(), limit - 10);

  // One peer holds at most a quarter: 100 of 400.
  auto fresh = std::make_shared<ReadBudget>(limit);
  EXPECT_TRUE(fresh->try_reserve(kPeer.to_bytes(), 100));
  // 300 bytes of the whole budget are free here; the peer's own share refuses the extra byte.
  EXPECT_FALSE(fresh->try_reserve(kPeer.to_bytes(), 1));
  EXPECT_TRUE(fresh->try_reserve(kOtherPeer.to_bytes(), 100));
  fresh->release(kPeer.to_bytes(), 100);
  EXPECT_TRUE(fresh->try_reserve(kPeer.to_bytes(), 100));
  EXPECT_EQ(fresh->in_flight_bytes(kPeer.to_bytes()), 100u);

  // A response is never refused for the budget.
  StoreCodec exhausted(fresh);
  // With 100 each for the two peers, x and y, all 400 bytes are taken when the response is read.
  ASSERT_TRUE(fresh->try_reserve(to_bytes("x"), 100));
  ASSERT_TRUE(fresh->try_reserve(to_bytes("y"), 100));
  const Bytes reply = *store_wire::encode_store_response(store_wire::HelloReply{true, true});
  EXPECT_TRUE(read_with([&](auto& s) { return exhausted.read_response("", s); }, frame(reply)));
}

TEST(FramedCodecs, AbandonedReadGivesTheBudgetBack) {
  StoreCodec codec;
  Bytes partial = length_only(100);
  append(partial, Bytes(50, 0));
  {
    testing::ScriptedStream stream(partial, 200);
    auto read = codec.for_peer(kPeer).read_request("", stream);
    p2p::CountingWaker waker;
    p2p::Context cx = waker.context();
    for (int i = 0; i < 4; ++i) (void)read->poll(cx);
    // The full announced length is reserved, although just 50 bytes of the body have arrived.
    EXPECT_EQ(codec.budget()->in_flight_bytes(), 100u);
  }
  // The unfinished read was destroyed with the inner scope, and that alone must release its 100
  // bytes. The codec lives outside the scope so that its budget can still be asked.
  EXPECT_EQ(codec.budget()->in_flight_bytes(), 0u);
}

}  // namespace
}  // namespace corvetail::core
