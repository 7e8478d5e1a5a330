/*
 * Checks the relay's wire format from the inside out: message bodies first, then the
 * length-prefixed frames around them, then a stream of frames. Hop and stop messages are built as
 * structs, encoded and compared in hex with stored vectors, and the same vectors are decoded and
 * compared with the structs, so both directions are tied to the same bytes. Hand-written hex
 * covers what the decoder forgives and what it refuses. The frame tests call take_frame on plain
 * buffers, and end with a FramedStream reading from a memory pipe whose other end has been closed.
 */
#include "p2p/protocols/relay/relay_message.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/protocols/relay/framed_stream.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/p2p/core/stream_helpers.hpp"

namespace corvetail::p2p::relay {
namespace {

// The peer id and address of the vectors in tests/data/relay (see make_vectors.sh there).
Bytes vector_peer_id() {
  return *hex_decode("0024080112200102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
}
Bytes vector_address() { return *hex_decode("0401020304060fa1"); }

Bytes read_vector(const std::string& name) {
  std::ifstream file(support::test_data_dir() + "/relay/" + name + ".hex");
  std::stringstream text;
  text << file.rdbuf();
  std::string hex = text.str();
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  auto bytes = hex_decode(hex);
  // A file that cannot be opened leaves the text empty, so it ends here with the vector's name and
  // not as a puzzling mismatch later. An empty vector therefore counts as missing.
  if (!bytes || bytes->empty()) throw std::runtime_error("missing vector " + name);
  return *bytes;
}

HopMessage hop(HopMessage::Type type) {
  HopMessage message;
  message.type = type;
  return message;
}

TEST(RelayMessageTest, HopRecordsMatchProtocBothWays) {
  HopMessage connect = hop(HopMessage::Type::Connect);
  connect.peer = Peer{vector_peer_id(), {}};
  HopMessage accept = hop(HopMessage::Type::Status);
  // The second address is empty and must survive both ways as an empty entry of the list.
  accept.reservation = Reservation{1700000000, {vector_address(), Bytes{}}, std::nullopt};
  // A data limit of 0 has to come back as a present 0, distinct from an absent one.
  accept.limit = Limit{86400, 0};
  accept.status = Status::Ok;
  HopMessage refused = hop(HopMessage::Type::Status);
  refused.status = Status::ResourceLimitExceeded;
  const std::vector<std::pair<std::string, HopMessage>> cases = {
      {"hop_reserve", hop(HopMessage::Type::Reserve)},
      {"hop_connect", connect},
      {"hop_reservation_accept", accept},
      {"hop_status_refused", refused},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    const Bytes expected = read_vector(name);
    EXPECT_EQ(hex_encode(encode_body(message)), hex_encode(expected));
    EXPECT_EQ(decode_hop_body(expected), message);
  }
}

TEST(RelayMessageTest, StopRecordsMatchProtocBothWays) {
  StopMessage connect;
  connect.peer = Peer{vector_peer_id(), {}};
  connect.limit = Limit{120, 16777216};
  StopMessage ok;
  ok.type = StopMessage::Type::Status;
  ok.status = Status::Ok;
  for (const auto& [name, message] : std::vector<std::pair<std::string, StopMessage>>{{"stop_connect", connect},
                                                                                     {"stop_status_ok", ok}}) {
    SCOPED_TRACE(name);
    const Bytes expected = read_vector(name);
    EXPECT_EQ(hex_encode(encode_body(message)), hex_encode(expected));
    EXPECT_EQ(decode_stop_body(expected), message);
  }
}

TEST(RelayMessageTest, ReadsLeniently) {
  struct Case {
    const char* what;
    const char* body;
    HopMessage::Type type;
    std::optional<Status> status;
  };
  // Each body is a protobuf record in hex. In 080228e707, 08 02 sets field 1 to 2, 28 is the tag
  // of field 5 as a varint, and e7 07 reads as 0x67 + 7 * 128 = 999. An unknown value falls back
  // to a default and does not fail the message.
  const std::vector<Case> cases = {
      {"status 0 reads as OK", "08022800", HopMessage::Type::Status, Status::Ok},
      {"status 100", "08022864", HopMessage::Type::Status, Status::Ok},
      {"unknown status 999", "080228e707", HopMessage::Type::Status, Status::Ok},
      {"status 204", "080228cc01", HopMessage::Type::Status, Status::NoReservation},
      {"unknown type 7", "0807", HopMessage::Type::Reserve, std::nullopt},
      {"no type at all", "", HopMessage::Type::Reserve, std::nullopt},
      {"type with wire type 2 is skipped", "0a0101", HopMessage::Type::Reserve, std::nullopt},
      {"unknown field 9 of wire type 2", "08014a03010203", HopMessage::Type::Connect, std::nullopt},
      {"unknown fixed fields", "0802510102030405060708", HopMessage::Type::Status, std::nullopt},
      {"last type wins", "08010802", HopMessage::Type::Status, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = decode_hop_body(*hex_decode(c.body));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->type, c.type);
    EXPECT_EQ(read->status, c.status);
  }
  auto stop = decode_stop_body(*hex_decode("0805"));
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->type, StopMessage::Type::Connect);
}

TEST(RelayMessageTest, ALaterPeerReplacesTheEarlierOneWhole) {
  // peer {id "a" addrs "x"} then peer {id "b"}
  auto read = decode_hop_body(*hex_decode("0801" "1206" "0a0161" "120178" "1203" "0a0162"));
  ASSERT_TRUE(read);
  // Protobuf's usual rule would merge the two records and keep address "x"; here the later record
  // wins whole, so the address list is empty.
  EXPECT_EQ(read->peer, (Peer{Bytes{'b'}, {}}));
}

TEST(RelayMessageTest, RefusesGroupsAndOverrunningFields) {
  // 0b and 0c are tags that start and end a group. 12050a01 announces five bytes and has two, and
  // 4a05 shows that an unknown field's length is checked even though its content would be skipped.
  for (const char* body : {"0b", "0c", "12050a01", "4a05"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(decode_hop_body(*hex_decode(body)));
  }
}

// ---- frames -------------------------------------------------------------------------------

std::string scan_text(const FrameScan& scan) {
  if (std::holds_alternative<NeedMore>(scan)) return "need more";
  if (auto* body = std::get_if<FrameBody>(&scan)) return "body " + hex_encode(body->body);
  const auto& error = std::get<CodecError>(scan);
  return std::string(io_error_kind_name(error.cause.kind())) + ": " + error.cause.to_string();
}

TEST(RelayFrameTest, TakesOneFrameAndRefusesBadPrefixes) {
  struct Case {
    const char* what;
    Bytes buffer;
    std::string expected;
    std::size_t left;  // bytes left in the buffer afterwards
  };
  // Prefixes carry seven bits per byte, lowest first: 80 20 is 0 + 32 * 128 = 4096, the largest
  // body allowed, and 81 20 is one more.
  Bytes at_cap = *hex_decode("8020");  // 4096
  Bytes over_cap = *hex_decode("8120");  // 4097
  Bytes whole = at_cap;
  whole.resize(2 + 4096, 0);
  // A taken frame leaves the buffer together with its prefix, as in the two-frame row, where 2 of
  // 4 bytes remain. Need-more and error results leave the buffer as it was.
  const std::vector<Case> cases = {
      {"empty", {}, "need more", 0},
      {"inside the prefix", {0x80}, "need more", 1},
      {"at the cap without its body", at_cap, "need more", 2},
      {"over the cap before any body byte", over_cap, "PermissionDenied: message with 4097b exceeds maximum of 4096b", 2},
      {"not minimal", {0x80, 0x00}, "InvalidData: encoding is not minimal", 2},
      {"tenth byte continues", Bytes(10, 0xff), "InvalidData: input bytes exceed maximum", 10},
      {"two frames", {0x01, 0xaa, 0x01, 0xbb}, "body aa", 2},
      {"empty body", {0x00, 0x01}, "body ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer = c.buffer;
    EXPECT_EQ(scan_text(take_frame(buffer, kMaxFrameBody)), c.expected);
    EXPECT_EQ(buffer.size(), c.left);
  }
  auto scan = take_frame(whole, kMaxFrameBody);
  ASSERT_TRUE(std::holds_alternative<FrameBody>(scan));
  EXPECT_EQ(std::get<FrameBody>(scan).body.size(), 4096u);
}

TEST(RelayFrameTest, AReserveRequestIsThreeBytes) {
  // The type is written even when it is 0: length 02, tag 08, value 00.
  EXPECT_EQ(hex_encode(frame(encode_body(HopMessage{}))), "020800");
}

// What a framed stream reads when the remote sends `sent` and then ends its direction.
std::vector<std::string> read_until_end(const std::string& sent) {
  auto [left, right] = memory_pipe();
  testing::write_now(*left, sent);
  testing::close_now(*left);
  FramedStream framed(std::move(right));
  CountingWaker waker;
  Context cx = waker.context();
  std::vector<std::string> seen;
  for (;;) {
    auto next = framed.poll_next(cx);
    // Everything has been written and closed by now, so pending would be a failure. Returning
    // drops what was seen and keeps the loop from spinning.
    if (next.is_pending()) return {"pending"};
    auto item = next.take();
    if (auto* body = std::get_if<FrameBody>(&item)) {
      seen.push_back(hex_encode(body->body));
      continue;
    }
    if (std::holds_alternative<EndOfStream>(item)) {
      seen.push_back("end");
    } else {
      seen.push_back(std::get<CodecError>(item).cause.to_string());
    }
    return seen;
  }
}

TEST(RelayFrameTest, AStreamEndsCleanlyOnlyBetweenFrames) {
  EXPECT_EQ(read_until_end(std::string("\x01\x61\x01\x62", 4)), (std::vector<std::string>{"61", "62", "end"}));
  // The second prefix promises three bytes and one arrives, so the frame before it is still
  // delivered and the end is reported as an error.
  EXPECT_EQ(read_until_end(std::string("\x01\x61\x03\x62", 4)),
            (std::vector<std::string>{"61", "bytes remaining in stream"}));
  EXPECT_EQ(read_until_end(std::string("\x01", 1)), (std::vector<std::string>{"bytes remaining in stream"}));
}

}  // namespace
}  // namespace corvetail::p2p::relay
