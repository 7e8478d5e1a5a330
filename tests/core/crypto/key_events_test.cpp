/*
 * Checks key events from their bytes to their place in a gossip envelope: encoding and decode
 * errors, what the creator's signature covers, and the message id. The signature tests start from
 * one valid event made by signed_event and change a copy, since the signature holds only for the
 * exact fields it was made over. The last test is separate and covers which media content ids may
 * be used as plain names.
 */
#include "core/crypto/key_events.hpp"

#include <gtest/gtest.h>

#include "core/records/gossip_envelope.hpp"
#include "tests/core/crypto/key_event_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::keypair_from_seed;
using testing::numbered_wrap;
using testing::peer_id_of;
using testing::signed_event;

TEST(KeyEventRecords, RoundTripAndDecodeErrors) {
  const KeyEventData event{"g1", 3, Bytes(38, 1), 77, {numbered_wrap(1), numbered_wrap(2)}, Bytes(64, 9)};
  EXPECT_EQ(decode_key_event(encode_key_event(event)), event);
  const Bytes encoded = encode_key_event(event);
  struct Case {
    const char* name;
    Bytes input;
    const char* record;  // innermost record and field named by the error
    const char* field;
  };
  // 0x12 is field 2 with a length, where key_version is a number. 0x2A 0x02 opens a two-byte wrap
  // in field 5, whose 0x08 0x01 gives recipient as a varint, so the error must name the inner
  // record. The signature is encoded last, so cutting one byte hits it.
  const Case cases[] = {
      {"truncated", Bytes(encoded.begin(), encoded.end() - 1), "KeyEventData", "signature"},
      {"version as bytes", {0x12, 0x00}, "KeyEventData", "key_version"},
      {"wrap field as varint", {0x2A, 0x02, 0x08, 0x01}, "KeyWrap", "recipient"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_key_event(c.input);
    ASSERT_FALSE(decoded) << c.name;
    // front() needs a non-empty path, so this has to stop the test.
    ASSERT_FALSE(decoded.error().path.empty()) << c.name;
    EXPECT_EQ(decoded.error().path.front(), (p2p::protobuf::PathEntry{c.record, c.field})) << decoded.error().text();
  }
}

class KeyEventSignature : public ::testing::Test {
 protected:
  p2p::Keypair creator = keypair_from_seed(1);
  KeyEventData event = signed_event(creator, {numbered_wrap(1), numbered_wrap(2)});
};

TEST_F(KeyEventSignature, EveryChangeInvalidates) {
  EXPECT_TRUE(verify_key_event(event));
  struct Case {
    const char* name;
    void (*change)(KeyEventData&);
  };
  const Case cases[] = {
      {"empty signature", [](KeyEventData& e) { e.signature.clear(); }},
      {"65-byte signature", [](KeyEventData& e) { e.signature.push_back(0); }},
      {"flipped signature", [](KeyEventData& e) { e.signature[0] ^= 1; }},
      {"wrap byte", [](KeyEventData& e) { e.wrapped_for[1].sealed[5] ^= 1; }},
      {"wraps reordered", [](KeyEventData& e) { std::swap(e.wrapped_for[0], e.wrapped_for[1]); }},
      {"wrap added", [](KeyEventData& e) { e.wrapped_for.push_back(numbered_wrap(3)); }},
      {"version", [](KeyEventData& e) { e.key_version = 2; }},
      {"timestamp", [](KeyEventData& e) { e.timestamp += 1; }},
      {"group", [](KeyEventData& e) { e.group_id = "g2"; }},
      {"creator not 38 bytes", [](KeyEventData& e) { e.created_by.pop_back(); }},
      {"creator not a peer id", [](KeyEventData& e) { e.created_by = Bytes(38, 0); }},
      {"other creator", [](KeyEventData& e) { e.created_by = peer_id_of(keypair_from_seed(2)); }},
  };
  for (const Case& c : cases) {
    KeyEventData changed = event;
    c.change(changed);
    EXPECT_FALSE(verify_key_event(changed)) << c.name;
  }
}

// Wraps are signed as their bare encodings, without the field tag and length they carry inside an
// encoded event. Signing the encoded event instead would not match signatures made this way.
TEST_F(KeyEventSignature, SigningBytesAreHeaderThenBareWraps) {
  KeyEventData header = event;
  header.wrapped_for.clear();
  header.signature.clear();
  Bytes expected = encode_key_event(header);
  append(expected, encode_key_wrap(event.wrapped_for[0]));
  append(expected, encode_key_wrap(event.wrapped_for[1]));
  EXPECT_EQ(build_key_event_record(event), expected);
}

TEST_F(KeyEventSignature, MessageIdAndEnvelope) {
  KeyEventData e = event;
  // Only the first eight signature bytes go into the id, as 16 hex digits, so the ninth, 0xFF, is
  // left out. A shorter signature is used whole and not padded: five bytes give ten digits.
  e.signature = {0x01, 0xAB, 0, 0, 0, 0, 0, 0, 0xFF};
  EXPECT_EQ(key_event_message_id(e), "keyevent-g1-01ab000000000000");
  e.signature = {1, 2, 3, 4, 5};
  EXPECT_EQ(key_event_message_id(e), "keyevent-g1-0102030405");

  const Bytes local = peer_id_of(creator);
  auto envelope = decode_gossip_envelope(key_event_envelope(event, local));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->envelope_type, 20);
  EXPECT_EQ(envelope->sender_peer_id, local);
  // The envelope repeats the event's own time, not the time of sending.
  EXPECT_EQ(envelope->timestamp, event.timestamp);
  EXPECT_EQ(decode_key_event(envelope->payload), event);
}

TEST(PlainMediaCid, SafeNamesOnly) {
  struct Case {
    std::string cid;
    std::string type;
    std::string expected;
  };
  // A refused id gives an empty string. 128 characters pass and 129 do not; dots, slashes and
  // non-ASCII letters are refused. COM1, lpt9 and nul are device names on Windows, in capitals or
  // small letters, while COM10 is an ordinary name. An album is refused for its type although its
  // id is fine.
  const Case cases[] = {
      {"abc-DEF_123", "image/png", "abc-DEF_123"},
      {"abc", "application/x-corvetail-album", ""},
      {"", "image/png", ""},
      {std::string(128, 'a'), "", std::string(128, 'a')},
      {std::string(129, 'a'), "", ""},
      {"a.b", "", ""},
      {"../x", "", ""},
      {"COM1", "", ""},
      {"lpt9", "", ""},
      {"nul", "", ""},
      {"COM10", "", "COM10"},
      {"ñ", "", ""},
  };
  for (const Case& c : cases) {
    ChatMessage m;
    m.media_cid = c.cid;
    m.media_type = c.type;
    EXPECT_EQ(plain_media_cid(&m), c.expected) << c.cid;
  }
  EXPECT_EQ(plain_media_cid(nullptr), "");
}

}  // namespace
}  // namespace corvetail::core
