#include "core/crypto/key_events.hpp"

#include <gtest/gtest.h>

#include "core/identity/x25519_secret.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::group_key_of;
using testing::keypair_from_seed;
using testing::ok;
using testing::peer_id_of;

KeyWrap wrap_to(const GroupKeyBytes& key, const X25519Key& recipient) {
  auto w = wrap_group_key(key, recipient);
  return KeyWrap{Bytes(recipient.begin(), recipient.end()), Bytes(w->eph_pub.begin(), w->eph_pub.end()),
                 Bytes(w->nonce.begin(), w->nonce.end()), Bytes(w->sealed.begin(), w->sealed.end())};
}

KeyEventData signed_event(const p2p::Keypair& creator, std::vector<KeyWrap> wraps, std::uint32_t version = 1) {
  KeyEventData e{"g1", version, peer_id_of(creator), 1'700'000'000, std::move(wraps), {}};
  e.signature = *creator.sign(build_key_event_record(e));
  return e;
}

KeyWrap numbered_wrap(std::size_t n, std::size_t recipient_size = 32) {
  Bytes recipient(recipient_size, 0);
  recipient[0] = static_cast<std::uint8_t>(n);
  recipient[1] = static_cast<std::uint8_t>(n >> 8);
  return KeyWrap{recipient, Bytes(32, 1), Bytes(12, 2), Bytes(48, 3)};
}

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
  const Case cases[] = {
      {"truncated", Bytes(encoded.begin(), encoded.end() - 1), "KeyEventData", "signature"},
      {"version as bytes", {0x12, 0x00}, "KeyEventData", "key_version"},
      {"wrap field as varint", {0x2A, 0x02, 0x08, 0x01}, "KeyWrap", "recipient"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_key_event(c.input);
    ASSERT_FALSE(decoded) << c.name;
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
  e.signature = {0x01, 0xAB, 0, 0, 0, 0, 0, 0, 0xFF};
  EXPECT_EQ(key_event_message_id(e), "keyevent-g1-01ab000000000000");
  e.signature = {1, 2, 3, 4, 5};
  EXPECT_EQ(key_event_message_id(e), "keyevent-g1-0102030405");

  const Bytes local = peer_id_of(creator);
  auto envelope = decode_gossip_envelope(key_event_envelope(event, local));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->envelope_type, 20);
  EXPECT_EQ(envelope->sender_peer_id, local);
  EXPECT_EQ(envelope->timestamp, event.timestamp);
  EXPECT_EQ(decode_key_event(envelope->payload), event);
}

class ApplyKeyEvent : public testing::StoreTest {
 protected:
  p2p::Keypair me = keypair_from_seed(1);
  p2p::Keypair other = keypair_from_seed(2);
  Bytes my_id = peer_id_of(me);
  X25519Key my_secret = identity_x25519_secret(me);
  X25519Key my_public = x25519_public_of(my_secret);
  GroupKeyBytes key = group_key_of(0x33);

  KeyEventOutcome apply(const KeyEventData& e) { return apply_key_event(store(), e, my_id, my_secret, my_public); }
};

TEST_F(ApplyKeyEvent, OwnEventGainsTheKeyOnce) {
  EXPECT_EQ(apply(signed_event(me, {wrap_to(key, my_public)})), KeyEventOutcome::KeyGained);
  EXPECT_EQ(ok(get_group_key(store(), "g1")), (std::optional<GroupKey>{{hex_encode(key), 1}}));
  // A later version never replaces the stored key.
  EXPECT_EQ(apply(signed_event(me, {wrap_to(group_key_of(0x44), my_public)}, 5)), KeyEventOutcome::Own);
  EXPECT_EQ(ok(get_group_key(store(), "g1")), (std::optional<GroupKey>{{hex_encode(key), 1}}));
  EXPECT_EQ(count_rows("key_events"), 2);
}

TEST_F(ApplyKeyEvent, OwnEventTriesTheNextWrapWhenOneDoesNotOpen) {
  KeyWrap broken = wrap_to(key, my_public);
  broken.sealed[0] ^= 1;
  KeyWrap bad_recipient = wrap_to(key, my_public);
  bad_recipient.recipient.push_back(0);
  const KeyEventData e = signed_event(me, {broken, bad_recipient, wrap_to(key, my_public)});
  EXPECT_EQ(apply(e), KeyEventOutcome::KeyGained);
  EXPECT_EQ(ok(get_group_key(store(), "g1"))->key_hex, hex_encode(key));
  EXPECT_EQ(count_rows("key_events"), 1);  // one row per recipient: the 33-byte one is skipped
}

TEST_F(ApplyKeyEvent, ForeignEventsAreCappedAndNeverOpened) {
  std::vector<KeyWrap> wraps;
  wraps.push_back(numbered_wrap(999, 33));  // neither stored nor counted
  for (std::size_t i = 0; i < 99; ++i) wraps.push_back(numbered_wrap(i));
  wraps[5] = wrap_to(key, my_public);
  EXPECT_EQ(apply(signed_event(other, wraps)), KeyEventOutcome::Foreign);
  EXPECT_EQ(count_rows("key_events"), 63);  // the first 64 wraps, less the one of 33 bytes
  EXPECT_EQ(ok(get_group_key(store(), "g1")), std::nullopt);
}

TEST_F(ApplyKeyEvent, ForeignEventFillsOnlyUpToTheCap) {
  const p2p::Keypair third = keypair_from_seed(3);
  for (std::size_t i = 0; i < 60; ++i) {
    ASSERT_TRUE(insert_key_event(store(), KeyEventRow{"g1", 1, peer_id_of(third), 1, numbered_wrap(i).recipient,
                                                      {}, {}, {}, {}}));
  }
  std::vector<KeyWrap> wraps;
  for (std::size_t i = 100; i < 110; ++i) wraps.push_back(numbered_wrap(i));
  EXPECT_EQ(apply(signed_event(other, wraps)), KeyEventOutcome::Foreign);
  EXPECT_EQ(count_rows("key_events"), 64);
}

TEST_F(ApplyKeyEvent, DroppedEventsStoreNothing) {
  KeyEventData unsigned_event = signed_event(me, {wrap_to(key, my_public)});
  unsigned_event.signature.clear();
  EXPECT_EQ(apply(unsigned_event), KeyEventOutcome::Dropped);

  DirectChatRow chat;
  chat.chat_id = "g1";
  chat.peer = peer_id_of(other);
  ASSERT_TRUE(insert_direct_chat(store(), chat));
  EXPECT_EQ(apply(signed_event(me, {wrap_to(key, my_public)})), KeyEventOutcome::Dropped);
  EXPECT_EQ(count_rows("key_events"), 0);
  EXPECT_EQ(ok(get_group_key(store(), "g1")), std::nullopt);
}

TEST_F(ApplyKeyEvent, OnlyOwnEventsToTheOwnKeyArePublishedAgain) {
  const KeyEventData own = signed_event(me, {wrap_to(key, my_public)});
  EXPECT_TRUE(republishes_own_event(own, KeyEventOutcome::KeyGained, my_public));
  EXPECT_TRUE(republishes_own_event(own, KeyEventOutcome::Own, my_public));
  EXPECT_FALSE(republishes_own_event(own, KeyEventOutcome::Foreign, my_public));
  EXPECT_FALSE(republishes_own_event(own, KeyEventOutcome::Dropped, my_public));
  EXPECT_FALSE(republishes_own_event(signed_event(me, {wrap_to(key, my_public), numbered_wrap(1)}),
                                     KeyEventOutcome::Own, my_public));
  EXPECT_FALSE(republishes_own_event(signed_event(me, {}), KeyEventOutcome::Own, my_public));
}

TEST_F(ApplyKeyEvent, SignAndStoreMakesOneEventPerVersion) {
  auto event = sign_and_store_key_event(store(), "g1", key, 1, me);
  ASSERT_TRUE(event);
  EXPECT_TRUE(verify_key_event(*event));
  ASSERT_EQ(event->wrapped_for.size(), 1u);
  EXPECT_EQ(event->wrapped_for[0].recipient, Bytes(my_public.begin(), my_public.end()));
  EXPECT_EQ(unwrap_group_key(my_secret, event->wrapped_for[0]), key);
  EXPECT_EQ(count_rows("key_events"), 1);
  EXPECT_FALSE(sign_and_store_key_event(store(), "g1", key, 1, me));
  EXPECT_TRUE(sign_and_store_key_event(store(), "g1", key, 2, me));
  // The event that reaches another device of the account gives it the key.
  EXPECT_EQ(apply(*event), KeyEventOutcome::KeyGained);
}

TEST_F(ApplyKeyEvent, RequireGroupKey) {
  EXPECT_TRUE(require_group_key(store(), "g1"));
  ASSERT_TRUE(insert_key_event(store(), KeyEventRow{"g1", 1, peer_id_of(other), 1, Bytes(32, 1), {}, {}, {}, {}}));
  auto refused = require_group_key(store(), "g1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "El grupo está cifrado y aún no tienes su clave — el álbum no puede salir sin cifrar. La clave llega con "
            "una invitación al grupo o desde otro dispositivo tuyo");
  ASSERT_TRUE(insert_message(store(), testing::sealed_message("g2", "m", 2, 10)));
  EXPECT_FALSE(require_group_key(store(), "g2"));
  ASSERT_TRUE(upsert_group_key(store(), "g1", std::string(62, 'a'), 1));
  EXPECT_EQ(require_group_key(store(), "g1").error().message,
            "No se pudo cifrar el álbum para este grupo. No se ha enviado nada.");
  ASSERT_TRUE(upsert_group_key(store(), "g1", std::string(64, 'a'), 1));
  EXPECT_TRUE(require_group_key(store(), "g1"));
}

TEST(PlainMediaCid, SafeNamesOnly) {
  struct Case {
    std::string cid;
    std::string type;
    std::string expected;
  };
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
