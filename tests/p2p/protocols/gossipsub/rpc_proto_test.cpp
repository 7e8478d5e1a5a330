/*
 * Pins the gossipsub RPC wire format from both sides. Records are encoded and compared byte for
 * byte, then decoded again, so a mistake made alike in encoder and decoder still shows. The decode
 * tests feed handwritten bytes and separate what is tolerated, such as unknown fields, from what
 * makes the whole record fail. Most tests walk a table of cases whose name is printed when a check
 * fails.
 */
#include "p2p/protocols/gossipsub/rpc_proto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvetail::p2p::gossipsub::proto {
namespace {

// The encoder appends to its output, so starting from an empty buffer yields the record's bytes
// alone.
Bytes encode(const RPC& rpc) {
  Bytes out;
  gossipsub_encode_rpc(rpc, out);
  return out;
}

// An optional field that is set gets written even when it holds zero or nothing, and one that is
// unset is left out. Dropping set defaults would make the decoded record differ from the original,
// since an absent backoff is not the same as a backoff of 0.
TEST(GossipsubRpcEncode, WritesPresentFieldsEvenWhenEmptyOrZero) {
  struct Case {
    const char* name;
    RPC rpc;
    Bytes expected;
  };
  // Each key byte is the field number times 8 plus the wire type. In the first case 0x0A is field
  // 1 as length-delimited (1 × 8 + 2), 0x05 its length, 0x08 0x01 the flag and 0x12 0x01 't' the
  // topic.
  const std::vector<Case> cases = {
      {"subscribe", RPC{{SubOpts{true, "t"}}, {}, {}}, {0x0A, 0x05, 0x08, 0x01, 0x12, 0x01, 't'}},
      {"unsubscribe writes false", RPC{{SubOpts{false, "t"}}, {}, {}}, {0x0A, 0x05, 0x08, 0x00, 0x12, 0x01, 't'}},
      {"absent flag left out", RPC{{SubOpts{std::nullopt, "t"}}, {}, {}}, {0x0A, 0x03, 0x12, 0x01, 't'}},
      {"empty data present", RPC{{}, {Message{{}, Bytes{}, {}, "t", {}, {}}}, {}},
       {0x12, 0x05, 0x12, 0x00, 0x22, 0x01, 't'}},
      {"topic always written", RPC{{}, {Message{}}, {}}, {0x12, 0x02, 0x22, 0x00}},
      {"empty control present", RPC{{}, {}, ControlMessage{}}, {0x1A, 0x00}},
      {"prune with zero backoff", RPC{{}, {}, ControlMessage{{}, {}, {}, {ControlPrune{"t", {}, 0}}}},
       {0x1A, 0x07, 0x22, 0x05, 0x0A, 0x01, 't', 0x18, 0x00}},
      {"prune peer without record", RPC{{}, {}, ControlMessage{{}, {}, {}, {ControlPrune{{}, {PeerInfo{Bytes{7}, {}}}, {}}}}},
       {0x1A, 0x07, 0x22, 0x05, 0x12, 0x03, 0x0A, 0x01, 0x07}},
      {"ihave keeps empty ids", RPC{{}, {}, ControlMessage{{ControlIHave{"t", {Bytes{}, Bytes{1}}}}, {}, {}, {}}},
       {0x1A, 0x0A, 0x0A, 0x08, 0x0A, 0x01, 't', 0x12, 0x00, 0x12, 0x01, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.rpc), c.expected) << c.name;
    EXPECT_EQ(encoded_len(c.rpc), c.expected.size()) << c.name;
    auto decoded = gossipsub_decode_rpc(c.expected);
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(*decoded, c.rpc) << c.name;
  }
}

TEST(GossipsubRpcEncode, AppendsAfterExistingBytes) {
  Bytes out{0xFF};
  gossipsub_encode_rpc(RPC{{SubOpts{true, "t"}}, {}, {}}, out);
  EXPECT_EQ(out, (Bytes{0xFF, 0x0A, 0x05, 0x08, 0x01, 0x12, 0x01, 't'}));
}

// Each list holds at least one entry here and the message has its six fields set, so a field lost
// on either side breaks the equality.
TEST(GossipsubRpcEncode, FullRecordRoundTrips) {
  RPC rpc;
  rpc.subscriptions = {SubOpts{true, "a"}, SubOpts{false, "b"}};
  rpc.publish = {Message{Bytes{1, 2}, Bytes{3}, Bytes{0, 0, 0, 0, 0, 0, 0, 1}, "a", Bytes{9, 9}, Bytes{8}}};
  rpc.control = ControlMessage{{ControlIHave{"a", {Bytes{5}}}},
                               {ControlIWant{{Bytes{6}, Bytes{7}}}},
                               {ControlGraft{"b"}},
                               {ControlPrune{"a", {PeerInfo{Bytes{1}, Bytes{2}}}, 60}}};
  auto decoded = gossipsub_decode_rpc(encode(rpc));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, rpc);
}

TEST(GossipsubRpcDecode, LenientCases) {
  // A second control record replaces the first one instead of merging with it.
  auto two_controls = gossipsub_decode_rpc(Bytes{0x1A, 0x05, 0x1A, 0x03, 0x0A, 0x01, 'a', 0x1A, 0x02, 0x12, 0x00});
  ASSERT_TRUE(two_controls);
  // The graft for 'a' from the first record is gone, while 0x12 0x00 yields one IWant entry
  // without ids.
  EXPECT_EQ(two_controls->control, (ControlMessage{{}, {ControlIWant{}}, {}, {}}));

  auto empty = gossipsub_decode_rpc(Bytes{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, RPC{});

  auto no_topic = gossipsub_decode_rpc(Bytes{0x12, 0x02, 0x12, 0x00});
  ASSERT_TRUE(no_topic);
  EXPECT_EQ(no_topic->publish.at(0).topic, "");
  // Data was sent with length 0, so it must come back as present and empty, whereas the missing
  // topic becomes an empty string.
  EXPECT_EQ(no_topic->publish.at(0).data, Bytes{});

  auto no_flag = gossipsub_decode_rpc(Bytes{0x0A, 0x03, 0x12, 0x01, 't'});
  ASSERT_TRUE(no_flag);
  EXPECT_FALSE(no_flag->subscriptions.at(0).subscribe.has_value());

  // A flag whose low 32 bits are zero reads as false.
  auto high_bits = gossipsub_decode_rpc(Bytes{0x0A, 0x08, 0x08, 0x80, 0x80, 0x80, 0x80, 0x10, 0x12, 0x00});
  // The varint 80 80 80 80 10 carries seven bits per byte, so its last byte means 16 × 2^28 =
  // 2^32. The low 32 bits are therefore zero although the value is not.
  ASSERT_TRUE(high_bits);
  EXPECT_EQ(high_bits->subscriptions.at(0).subscribe, false);
}

TEST(GossipsubRpcDecode, UnknownAndMistypedFieldsAreSkipped) {
  struct Case {
    const char* name;
    Bytes input;
    RPC expected;
  };
  // The wire type decides how many bytes to skip: 0x21 is field 4 with eight bytes, 0x2D is field
  // 5 with four. Where a valid field follows the skipped one, it must still be read, which shows
  // that the skip ended at the right byte.
  const std::vector<Case> cases = {
      {"control field 5", {0x1A, 0x08, 0x2A, 0x01, 0x00, 0x1A, 0x03, 0x0A, 0x01, 'a'},
       RPC{{}, {}, ControlMessage{{}, {}, {ControlGraft{"a"}}, {}}}},
      {"subscribe as length-delimited", {0x0A, 0x05, 0x0A, 0x00, 0x12, 0x01, 't'}, RPC{{SubOpts{{}, "t"}}, {}, {}}},
      {"rpc field 1 as varint", {0x08, 0x05}, RPC{}},
      {"64-bit and 32-bit unknowns", {0x21, 1, 2, 3, 4, 5, 6, 7, 8, 0x2D, 1, 2, 3, 4}, RPC{}},
      {"topic as varint", {0x12, 0x04, 0x20, 0x01, 0x22, 0x00}, RPC{{}, {Message{}}, {}}},
      {"prune backoff as bytes", {0x1A, 0x05, 0x22, 0x03, 0x1A, 0x01, 0x00},
       RPC{{}, {}, ControlMessage{{}, {}, {}, {ControlPrune{}}}}},
  };
  for (const auto& c : cases) {
    auto decoded = gossipsub_decode_rpc(c.input);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().text();
    EXPECT_EQ(*decoded, c.expected) << c.name;
  }
}

TEST(GossipsubRpcDecode, MalformedInputFailsWholeRecord) {
  struct Case {
    const char* name;
    Bytes input;
  };
  // A nested length is bounded by the record around it, not by the end of the buffer. In the
  // nested field case the outer record is 2 bytes long, so the five 't' bytes exist in the input
  // but lie outside it. The eleven-byte varint exceeds the ten bytes that a 64-bit value can need.
  const std::vector<Case> cases = {
      {"key cut off", {0x80}},
      {"varint of eleven bytes", {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"length past end", {0x0A, 0x05, 0x08, 0x01}},
      {"nested field past its record", {0x0A, 0x02, 0x12, 0x05, 't', 't', 't', 't', 't'}},
      {"peer info past its prune", {0x1A, 0x06, 0x22, 0x04, 0x12, 0x05, 0x0A, 0x00, 0x00, 0x00}},
      {"start group", {0x0B, 0x0C}},
      {"start group nested", {0x1A, 0x02, 0x0B, 0x0C}},
      {"end group", {0x0C}},
      {"wire type 6", {0x0E}},
      {"wire type 7", {0x0F}},
      {"fixed64 past end", {0x09, 1, 2, 3}},
      {"fixed32 past end", {0x0D, 1, 2}},
      {"topic_id not UTF-8", {0x0A, 0x03, 0x12, 0x01, 0xFF}},
      {"message topic not UTF-8", {0x12, 0x03, 0x22, 0x01, 0xC0}},
      {"graft topic not UTF-8", {0x1A, 0x05, 0x1A, 0x03, 0x0A, 0x01, 0x80}},
      {"good message then bad", {0x12, 0x02, 0x22, 0x00, 0x12, 0x03, 0x22, 0x01, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_FALSE(gossipsub_decode_rpc(c.input)) << c.name;
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub::proto
