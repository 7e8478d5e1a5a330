/*
 * Checks how a signed key event turns into stored rows and, when it is the account's own, into a
 * usable group key. Most tests sign an event, pass it to apply_key_event and then look at both the
 * outcome and the two tables it may touch, key_events and group_keys. The two are separate: an
 * event can be recorded without its key being taken. The last tests cover making an event,
 * publishing it again and asking whether a group may be written to without a key.
 */
#include "core/messaging/group_key_events.hpp"

#include <gtest/gtest.h>

#include "core/identity/x25519_secret.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "tests/core/crypto/key_event_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::group_key_of;
using testing::keypair_from_seed;
using testing::numbered_wrap;
using testing::ok;
using testing::peer_id_of;
using testing::signed_event;
using testing::wrap_to;

class ApplyKeyEvent : public testing::StoreTest {
 protected:
  // The order of these members matters: my_id and my_secret are computed from me, and my_public
  // from my_secret.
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
  // The second event, version 5 with another key, is still recorded, so there are two event rows
  // while the key stays at version 1.
  EXPECT_EQ(ok(get_group_key(store(), "g1")), (std::optional<GroupKey>{{hex_encode(key), 1}}));
  EXPECT_EQ(count_rows("key_events"), 2);
}

TEST_F(ApplyKeyEvent, OwnEventTriesTheNextWrapWhenOneDoesNotOpen) {
  // Flipping a bit of the sealed bytes keeps the recipient right but stops the wrap from opening.
  // Its row and that of the good wrap share one recipient, hence a single row at the end.
  KeyWrap broken = wrap_to(key, my_public);
  broken.sealed[0] ^= 1;
  KeyWrap bad_recipient = wrap_to(key, my_public);
  bad_recipient.recipient.push_back(0);
  // The good wrap goes last, so the key is gained only if both failures before it are passed over.
  const KeyEventData e = signed_event(me, {broken, bad_recipient, wrap_to(key, my_public)});
  EXPECT_EQ(apply(e), KeyEventOutcome::KeyGained);
  EXPECT_EQ(ok(get_group_key(store(), "g1"))->key_hex, hex_encode(key));
  EXPECT_EQ(count_rows("key_events"), 1);  // one row per recipient: the 33-byte one is skipped
}

TEST_F(ApplyKeyEvent, ForeignEventsAreCappedAndNeverOpened) {
  std::vector<KeyWrap> wraps;
  wraps.push_back(numbered_wrap(999, 33));  // neither stored nor counted
  for (std::size_t i = 0; i < 99; ++i) wraps.push_back(numbered_wrap(i));
  // This wrap would open with my_secret and lies well within the first 64, so the missing key at
  // the end is due to the signer being someone else, not to the cap.
  wraps[5] = wrap_to(key, my_public);
  EXPECT_EQ(apply(signed_event(other, wraps)), KeyEventOutcome::Foreign);
  // Of the 100 wraps 99 are well formed, so it is the cap and not the supply that sets this
  // number.
  EXPECT_EQ(count_rows("key_events"), 63);  // the first 64 wraps, less the one of 33 bytes
  EXPECT_EQ(ok(get_group_key(store(), "g1")), std::nullopt);
}

TEST_F(ApplyKeyEvent, ForeignEventFillsOnlyUpToTheCap) {
  const p2p::Keypair third = keypair_from_seed(3);
  // These rows are signed by a third peer, so the cap is shared between signers and not granted to
  // each.
  for (std::size_t i = 0; i < 60; ++i) {
    ASSERT_TRUE(insert_key_event(store(), KeyEventRow{"g1", 1, peer_id_of(third), 1, numbered_wrap(i).recipient,
                                                      {}, {}, {}, {}}));
  }
  std::vector<KeyWrap> wraps;
  // Numbering from 100 keeps these recipients apart from the 60 stored ones. Only four of the ten
  // fit: 60 + 4 = 64.
  for (std::size_t i = 100; i < 110; ++i) wraps.push_back(numbered_wrap(i));
  EXPECT_EQ(apply(signed_event(other, wraps)), KeyEventOutcome::Foreign);
  EXPECT_EQ(count_rows("key_events"), 64);
}

TEST_F(ApplyKeyEvent, DroppedEventsStoreNothing) {
  KeyEventData unsigned_event = signed_event(me, {wrap_to(key, my_public)});
  unsigned_event.signature.clear();
  EXPECT_EQ(apply(unsigned_event), KeyEventOutcome::Dropped);

  // The chat is added only after the unsigned event was tried, so that the first drop is owed to
  // the signature alone. From here "g1" is a private chat, and even an own event with a good
  // signature is dropped.
  DirectChatRow chat;
  chat.chat_id = "g1";
  chat.peer = peer_id_of(other);
  ASSERT_TRUE(insert_direct_chat(store(), chat));
  EXPECT_EQ(apply(signed_event(me, {wrap_to(key, my_public)})), KeyEventOutcome::Dropped);
  EXPECT_EQ(count_rows("key_events"), 0);
  EXPECT_EQ(ok(get_group_key(store(), "g1")), std::nullopt);
}

// Were the event applied, a chat whose key the store could not confirm as a chat's would take
// a key from whoever signed the event.
TEST_F(ApplyKeyEvent, AnEventIsDroppedWhenTheStoreCannotTellAGroupFromAPrivateChat) {
  exec("DROP TABLE direct_chats");
  EXPECT_EQ(apply(signed_event(me, {wrap_to(key, my_public)})), KeyEventOutcome::Dropped);
  EXPECT_EQ(count_rows("key_events"), 0);
  EXPECT_EQ(ok(get_group_key(store(), "g1")), std::nullopt);
}

TEST_F(ApplyKeyEvent, OnlyOwnEventsToTheOwnKeyArePublishedAgain) {
  const KeyEventData own = signed_event(me, {wrap_to(key, my_public)});
  // Whether the event brought a new key makes no difference, only that it is the account's own.
  EXPECT_TRUE(republishes_own_event(own, KeyEventOutcome::KeyGained, my_public));
  EXPECT_TRUE(republishes_own_event(own, KeyEventOutcome::Own, my_public));
  EXPECT_FALSE(republishes_own_event(own, KeyEventOutcome::Foreign, my_public));
  EXPECT_FALSE(republishes_own_event(own, KeyEventOutcome::Dropped, my_public));
  // A second recipient beside the own key rules the event out, and so does an empty list of wraps.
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
  // Version 1 already has its event, so asking again fails and does not sign a second one. The key
  // itself was not put in group_keys by any of these calls, which is why applying the event below
  // still counts as a gain.
  EXPECT_FALSE(sign_and_store_key_event(store(), "g1", key, 1, me));
  EXPECT_TRUE(sign_and_store_key_event(store(), "g1", key, 2, me));
  // The event that reaches another device of the account gives it the key.
  EXPECT_EQ(apply(*event), KeyEventOutcome::KeyGained);
}

TEST_F(ApplyKeyEvent, RequireGroupKey) {
  // With no key and no sign of encryption the group is taken as unencrypted, and writing is
  // allowed.
  EXPECT_TRUE(require_group_key(store(), "g1"));
  // A recorded key event proves that the group is encrypted, even though it holds no wrap this
  // account can open.
  ASSERT_TRUE(insert_key_event(store(), KeyEventRow{"g1", 1, peer_id_of(other), 1, Bytes(32, 1), {}, {}, {}, {}}));
  auto refused = require_group_key(store(), "g1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(seal_refusal_text(refused.error()),
            "El grupo está cifrado y aún no tienes su clave — el álbum no puede salir sin cifrar. La clave llega con "
            "una invitación al grupo o desde otro dispositivo tuyo");
  // One sealed message is proof enough for "g2", with no key event at all.
  ASSERT_TRUE(insert_message(store(), testing::sealed_message("g2", "m", 2, 10)));
  EXPECT_FALSE(require_group_key(store(), "g2"));
  // 62 hexadecimal digits make 31 bytes, one short of a key. The key is present but unusable, so
  // the text speaks of a failure to encrypt and not of a key yet to arrive.
  ASSERT_TRUE(upsert_group_key(store(), "g1", std::string(62, 'a'), 1));
  EXPECT_EQ(seal_refusal_text(require_group_key(store(), "g1").error()),
            "No se pudo cifrar el álbum para este grupo. No se ha enviado nada.");
  // 64 digits make the full 32 bytes, and the key event stored earlier no longer stands in the
  // way.
  ASSERT_TRUE(upsert_group_key(store(), "g1", std::string(64, 'a'), 1));
  EXPECT_TRUE(require_group_key(store(), "g1"));
  // A key the store cannot read is no leave to go out unsealed.
  ASSERT_TRUE(store().lock_writer()->exec("DROP TABLE group_keys"));
  EXPECT_EQ(seal_refusal_text(require_group_key(store(), "g1").error()),
            "No se pudo cifrar el álbum para este grupo. No se ha enviado nada.");
}

}  // namespace
}  // namespace corvetail::core
