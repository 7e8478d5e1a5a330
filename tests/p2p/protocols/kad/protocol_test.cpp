#include "p2p/protocols/kad/protocol.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "p2p/protocols/kad/codec.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/varint.hpp"
#include "support/tree_paths.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::kad {
namespace {

const Instant kProtocolNow = Instant{} + std::chrono::hours(1000);

PeerId peer_of(std::uint8_t fill) {
  Bytes bytes = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  bytes.resize(38, fill);
  return *PeerId::from_bytes(bytes);
}

// The vectors in tests/data/kad were made by protoc from the text files beside them.
Bytes vector_bytes(const std::string& name) {
  std::ifstream file(support::test_data_dir() + "/kad/" + name + ".hex");
  EXPECT_TRUE(file) << "missing vector " << name;
  std::string text;
  file >> text;
  return hex_decode(text).value_or(Bytes{});
}

// A received peer's addresses end in its own /p2p component.
KadPeer as_received(KadPeer peer) {
  for (auto& address : peer.multiaddrs) address = *address.with_p2p(peer.node_id);
  return peer;
}

const KadPeer kPeer1{peer_of(1), {addr("/ip4/127.0.0.1/tcp/4001")}, KadConnectionType::Connected};
const KadPeer kPeer2{peer_of(2), {}, KadConnectionType::NotConnected};

TEST(KadProtocol, RequestsMatchProtocByteForByte) {
  const Record card{to_bytes("grp:k"), to_bytes("card"), peer_of(2), kProtocolNow + std::chrono::seconds(3600)};
  struct Case {
    std::string vector;
    KadRequestMsg sent;
    KadRequestMsg received;
  };
  const Case cases[] = {
      {"ping_request", request::Ping{}, request::Ping{}},
      {"find_node_request", request::FindNode{to_bytes("target")}, request::FindNode{to_bytes("target")}},
      {"add_provider_request", request::AddProvider{to_bytes("media:ab"), kPeer1},
       request::AddProvider{to_bytes("media:ab"), as_received(kPeer1)}},
      {"put_value_request", request::PutValue{card}, request::PutValue{card}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    const Bytes expected = vector_bytes(c.vector);
    EXPECT_EQ(hex_encode(encode_request(c.sent, kProtocolNow)), hex_encode(expected));
    EXPECT_EQ(decode_request(expected, kProtocolNow), c.received);
  }
}

TEST(KadProtocol, ResponsesMatchProtocByteForByte) {
  const KadPeer can_connect{peer_of(2), {}, KadConnectionType::CanConnect};
  const KadPeer cannot_connect{peer_of(2), {}, KadConnectionType::CannotConnect};
  const KadPeer plain{peer_of(1), {addr("/ip4/127.0.0.1/tcp/4001")}, KadConnectionType::NotConnected};
  const Record card{to_bytes("grp:k"), to_bytes("card"), std::nullopt, std::nullopt};
  struct Case {
    std::string vector;
    KadResponseMsg sent;
    KadResponseMsg received;
  };
  const Case cases[] = {
      {"find_node_response", response::FindNode{{kPeer1, kPeer2}},
       response::FindNode{{as_received(kPeer1), kPeer2}}},
      {"get_providers_response", response::GetProviders{{plain}, {cannot_connect}},
       response::GetProviders{{as_received(plain)}, {cannot_connect}}},
      {"get_value_response", response::GetValue{card, {can_connect}}, response::GetValue{card, {can_connect}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    const Bytes expected = vector_bytes(c.vector);
    EXPECT_EQ(hex_encode(encode_response(c.sent, kProtocolNow)), hex_encode(expected));
    EXPECT_EQ(decode_response(expected, kProtocolNow), c.received);
  }
}

// ---- hand-built bodies for what a well-behaved writer never sends.

Bytes field(std::uint32_t number, ByteView payload) {
  Bytes out = encode_uvarint((std::uint64_t{number} << 3) | 2);
  write_uvarint(out, payload.size());
  append(out, payload);
  return out;
}
Bytes varint_field(std::uint32_t number, std::uint64_t value) {
  Bytes out = encode_uvarint(std::uint64_t{number} << 3);
  write_uvarint(out, value);
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) append(out, part);
  return out;
}
Bytes wire_peer(const Bytes& id, std::initializer_list<Bytes> addrs = {}, std::uint64_t connection = 0) {
  Bytes out = field(1, id);
  for (const auto& a : addrs) append(out, field(2, a));
  if (connection != 0) append(out, varint_field(3, connection));
  return out;
}
const Bytes kBadId = {0x01, 0x02, 0x03};

TEST(KadProtocol, RequestsFromPeersAreReadLeniently) {
  const Bytes p1 = peer_of(1).to_bytes();
  struct Case {
    std::string name;
    Bytes body;
    IoResult<KadRequestMsg> expected;
  };
  const Case cases[] = {
      {"an empty body is a store request of an empty record", {}, request::PutValue{}},
      {"the record's own key wins over the message's",
       cat({field(2, to_bytes("outer")), field(3, field(1, to_bytes("inner")))}),
       request::PutValue{Record{to_bytes("inner"), {}, std::nullopt, std::nullopt}}},
      {"a received ttl counts from receipt", cat({varint_field(1, 0), field(3, cat({field(1, to_bytes("k")), varint_field(777, 1)}))}),
       request::PutValue{Record{to_bytes("k"), {}, std::nullopt, kProtocolNow + std::chrono::seconds(1)}}},
      {"the first valid provider is taken",
       cat({varint_field(1, 2), field(2, to_bytes("k")), field(9, wire_peer(kBadId)), field(9, wire_peer(p1))}),
       request::AddProvider{to_bytes("k"), KadPeer{peer_of(1), {}, KadConnectionType::NotConnected}}},
      {"an unknown connection type reads as not connected",
       cat({varint_field(1, 2), field(9, wire_peer(p1, {}, 7))}),
       request::AddProvider{{}, KadPeer{peer_of(1), {}, KadConnectionType::NotConnected}}},
      {"an address of another peer is dropped, the peer stays",
       cat({varint_field(1, 2), field(9, wire_peer(p1, {addr("/ip4/1.2.3.4/tcp/1").with_p2p(peer_of(2))->to_vec(),
                                                         {0xff, 0xff}, addr("/ip4/1.2.3.4/tcp/1").to_vec()}))}),
       request::AddProvider{{}, KadPeer{peer_of(1), {*addr("/ip4/1.2.3.4/tcp/1").with_p2p(peer_of(1))},
                                        KadConnectionType::NotConnected}}},
      {"a known number with another wire type is skipped", cat({field(1, to_bytes("x")), varint_field(1, 5)}),
       request::Ping{}},
      {"an undefined type is refused, not stored", varint_field(1, 6),
       io_fail(IoErrorKind::InvalidData, "unknown message type 6")},
      {"a type past 32 bits keeps its low bits and is refused", varint_field(1, (std::uint64_t{1} << 32) | 9),
       io_fail(IoErrorKind::InvalidData, "unknown message type 9")},
      {"no valid provider", cat({varint_field(1, 2), field(9, wire_peer(kBadId))}),
       io_fail(IoErrorKind::InvalidData, "AddProvider message with no valid peer.")},
      {"a bad publisher", field(3, field(666, kBadId)),
       io_fail(IoErrorKind::InvalidData, "Invalid publisher peer ID.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_request(c.body, kProtocolNow);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error().kind(), c.expected.error().kind());
      EXPECT_EQ(got.error().to_string(), c.expected.error().to_string());
    }
  }
}

TEST(KadProtocol, ResponsesFromPeersAreReadLeniently) {
  const Bytes p1 = peer_of(1).to_bytes();
  const Bytes p2 = peer_of(2).to_bytes();
  const KadPeer bare1{peer_of(1), {}, KadConnectionType::NotConnected};
  const KadPeer bare2{peer_of(2), {}, KadConnectionType::NotConnected};
  struct Case {
    std::string name;
    Bytes body;
    IoResult<KadResponseMsg> expected;
  };
  const Case cases[] = {
      {"closer peers with a bad id are dropped",
       cat({varint_field(1, 4), field(8, wire_peer(p1)), field(8, wire_peer(kBadId)), field(8, wire_peer(p2))}),
       response::FindNode{{bare1, bare2}}},
      {"a store answer carries the message key and the record value",
       cat({field(2, to_bytes("k")), field(3, cat({field(1, to_bytes("other")), field(2, to_bytes("v"))}))}),
       response::PutValue{to_bytes("k"), to_bytes("v")}},
      {"an undefined type with a record reads as a store answer",
       cat({varint_field(1, 6), field(3, field(2, to_bytes("v")))}), response::PutValue{{}, to_bytes("v")}},
      {"a store answer without record", varint_field(1, 0),
       io_fail(IoErrorKind::InvalidData, "received PutValue message with no record")},
      {"a provider announcement is no answer", varint_field(1, 2),
       io_fail(IoErrorKind::InvalidData, "received an unexpected AddProvider message")},
      {"a found record with a bad publisher fails whole",
       cat({varint_field(1, 1), field(3, field(666, kBadId)), field(8, wire_peer(p1))}),
       io_fail(IoErrorKind::InvalidData, "Invalid publisher peer ID.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_response(c.body, kProtocolNow);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error().to_string(), c.expected.error().to_string());
    }
  }
}

TEST(KadProtocol, BrokenBodiesAreInvalidData) {
  const Bytes cases[] = {
      field(3, field(5, Bytes{0xff, 0xfe})),  // timeReceived that is not UTF-8
      {0x12, 0x05, 0x01},                // key longer than the body
      {0x1a, 0x02, 0x0a, 0x05},          // record field overruns the record
      {0x0b},                            // wire type 3 (groups) is not supported
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(hex_encode(body));
    const auto got = decode_request(body, kProtocolNow);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), IoErrorKind::InvalidData);
  }
}

TEST(KadProtocol, ExpiryIsSentAsWholeSecondsLeftButNeverZero) {
  struct Case {
    std::optional<Instant> expires;
    Bytes expected_ttl_field;  // empty: no ttl written
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {kProtocolNow + std::chrono::milliseconds(400), varint_field(777, 1)},
      {kProtocolNow - std::chrono::seconds(5), varint_field(777, 1)},
      {kProtocolNow + std::chrono::milliseconds(2900), varint_field(777, 2)},
  };
  for (const auto& c : cases) {
    const Record record{to_bytes("k"), {}, std::nullopt, c.expires};
    const Bytes expected = field(3, cat({field(1, to_bytes("k")), c.expected_ttl_field}));
    EXPECT_EQ(hex_encode(encode_request(request::PutValue{record}, kProtocolNow)),
              hex_encode(cat({field(2, to_bytes("k")), expected})));
  }
}

TEST(KadCodec, FramesAreCheckedFromTheirPrefix) {
  const KadCodec codec;
  struct Case {
    std::string name;
    Bytes buffer;
    std::optional<IoErrorKind> error;
    bool whole;
    std::size_t left;
  };
  // A ping padded by an unknown field to exactly the limit: 2 + 1 + 2 + 16379 bytes.
  const Bytes at_limit = cat({encode_uvarint(16384), varint_field(1, 5), field(15, Bytes(16379, 0))});
  const Case cases[] = {
      {"an empty buffer waits", {}, std::nullopt, false, 0},
      {"half a prefix waits", {0x80}, std::nullopt, false, 1},
      {"a non-minimal prefix", {0x80, 0x00}, IoErrorKind::InvalidData, false, 2},
      {"an overlong prefix", Bytes(11, 0xff), IoErrorKind::InvalidData, false, 11},
      {"too long, refused before the body", encode_uvarint(16385), IoErrorKind::PermissionDenied, false, 3},
      {"half a body waits", {0x02, 0x08}, std::nullopt, false, 2},
      {"an empty frame is a message", {0x00, 0x02}, std::nullopt, true, 1},
      {"a frame of exactly the limit is read", at_limit, std::nullopt, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = c.buffer;
    const auto got = codec.decode_request(buffer, kProtocolNow);
    EXPECT_EQ(!got, c.error.has_value());
    if (!got) {
      EXPECT_EQ(got.error().kind(), *c.error);
    } else {
      EXPECT_EQ(got->has_value(), c.whole);
    }
    EXPECT_EQ(buffer.size(), c.left);
  }
  Bytes too_long = encode_uvarint(16385);
  EXPECT_EQ(codec.decode_request(too_long, kProtocolNow).error().to_string(), "message with 16385b exceeds maximum of 16384b");
}

TEST(KadCodec, FramesRoundTripAndEndCleanlyOnlyBetweenFrames) {
  Bytes buffer;
  KadCodec::encode_request(request::FindNode{to_bytes("a")}, kProtocolNow, buffer);
  KadCodec::encode_request(request::Ping{}, kProtocolNow, buffer);
  const KadCodec codec;
  auto first = codec.decode_request(buffer, kProtocolNow);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, KadRequestMsg(request::FindNode{to_bytes("a")}));
  Bytes half(buffer.begin(), buffer.begin() + 1);
  auto second = codec.decode_request(buffer, kProtocolNow);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, KadRequestMsg(request::Ping{}));
  EXPECT_TRUE(KadCodec::finish(buffer).has_value());
  const auto cut = KadCodec::finish(half);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(cut.error().to_string(), "bytes remaining in stream");
}

}  // namespace
}  // namespace corvetail::p2p::kad
