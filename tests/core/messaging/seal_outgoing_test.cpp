/*
 * Runs an own group message through sealing and checks whether it is sealed with the stored key,
 * sealed with a newly minted one, or refused. What the store holds decides: a readable key is used
 * at once, signs of encryption without a key refuse, and otherwise a key is minted, after a wait
 * if others seem to be present. The fixture's hooks record published key events and count waits,
 * so the tests can tell a silent refusal from a mint. Later tests cover the guarded save, which
 * undoes its write on refusal, and the sentences shown to the user.
 */
#include "core/messaging/seal_outgoing.hpp"

#include <gtest/gtest.h>

#include "core/crypto/group_key_text.hpp"
#include "core/crypto/key_events.hpp"
#include "core/messaging/message_contenders.hpp"
#include "core/records/group.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::group_key_of;
using testing::keypair_from_seed;
using testing::ok;
using testing::own_message;
using testing::peer_id_of;

const std::string kElsewhereMessage =
    "El grupo está cifrado y aún no tienes su clave — el mensaje no puede salir sin cifrar. La clave llega con una "
    "invitación al grupo o desde otro dispositivo tuyo";
const std::string kCannotSealMessage = "No se pudo cifrar el mensaje para este grupo. No se ha enviado nada.";

class SealOutgoing : public testing::StoreTest {
 protected:
  p2p::Keypair me = keypair_from_seed(1);
  p2p::Keypair other = keypair_from_seed(2);
  // Without media the row is a plain message, which the refusals name as "el mensaje". The
  // initializer reads me, so me has to stay declared above it.
  ChatMessage message = [this] {
    ChatMessage m = own_message(me, "m-1", "g1");
    m.media_cid.clear();
    m.hls_segment_cids.clear();
    return m;
  }();
  int waits = 0;
  std::vector<KeyEventData> published;
  std::function<void()> during_wait;
  // The hooks capture the fixture, so a test can assign during_wait later and still be heard. The
  // wait hook returns at once: waits are counted, not slept through.
  OutgoingSealHooks hooks{
      [this](KeyEventData e) { published.push_back(std::move(e)); },
      [this] {
        ++waits;
        if (during_wait) during_wait();
      },
      {},
  };

  // The row is stored in the clear before sealing, because sealing writes the envelope back to it.
  // It is thus already present when the store is searched, and must count neither as evidence of
  // encryption nor as another member.
  SealedForGroup send() {
    EXPECT_TRUE(insert_message(store(), message));
    return seal_message_for_group(store(), me, message, hooks);
  }
  // The creator is what matters here: an own group mints immediately, someone else's makes the
  // sender wait first.
  void make_group(ByteView creator) {
    Group g;
    g.id = "g1";
    g.name = "grupo";
    g.creator_peer_id = Bytes(creator.begin(), creator.end());
    ASSERT_TRUE(upsert_group(store(), g));
  }
  std::optional<GroupKey> stored_key() { return ok(get_group_key(store(), "g1")); }
};

TEST_F(SealOutgoing, ReadableKeySealsAtOnceAndKeepsTheEnvelope) {
  const GroupKeyBytes key = group_key_of(7);
  ASSERT_TRUE(upsert_group_key(store(), "g1", group_key_text(key), 3));
  auto sealed = send();
  ASSERT_TRUE(sealed) << seal_refusal_text(sealed.error());
  // The two copies differ on purpose: the returned one leaves without its text, while the stored
  // one keeps "hola" for display next to the same envelope and seal.
  EXPECT_TRUE(sealed->text.empty());
  const auto stored = ok(get_message(store(), "g1", "m-1"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text, "hola");
  EXPECT_EQ(stored->enc_body, sealed->enc_body);
  EXPECT_EQ(stored->seal, sealed->seal);
  EXPECT_TRUE(stored->wire_sender.empty());
  EXPECT_TRUE(own_row_serves_signed(*stored, key));
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(waits, 0);
}

TEST_F(SealOutgoing, UnreadableStoredKeyIsNeverReplaced) {
  // This text does not read as a key. Minting would overwrite it, so the send must refuse, leave
  // the row as it was and record no key event.
  ASSERT_TRUE(upsert_group_key(store(), "g1", std::string(62, 'a'), 1));
  EXPECT_EQ(send(), tl::unexpected(SealError{SealRefusal::CannotSeal}));
  EXPECT_EQ(stored_key()->key_hex, std::string(62, 'a'));
  EXPECT_EQ(count_rows("key_events"), 0);
}

TEST_F(SealOutgoing, EvidenceOfEncryptionRefusesAtOnce) {
  // A sealed message from someone else shows that the group already has a key this device lacks.
  // Minting would split the group between two keys, and waiting is pointless, hence zero waits.
  ASSERT_TRUE(insert_message(store(), testing::sealed_message("g1", "closed", 2, 10)));
  EXPECT_EQ(send(), tl::unexpected(SealError{SealRefusal::EncryptedElsewhere}));
  EXPECT_FALSE(stored_key());
  EXPECT_EQ(waits, 0);
}

TEST_F(SealOutgoing, OwnNewGroupMintsWithoutWaiting) {
  make_group(peer_id_of(me));
  auto sealed = send();
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(stored_key());
  EXPECT_EQ(stored_key()->key_version, 1u);
  EXPECT_EQ(waits, 0);
  ASSERT_EQ(published.size(), 1u);
  // The event is both handed to the publish hook and kept in the store, and its signature has to
  // verify for others to accept it.
  EXPECT_TRUE(verify_key_event(published[0]));
  EXPECT_EQ(count_rows("key_events"), 1);
  // The next send uses the minted key and announces nothing new.
  message.id = "m-2";
  ASSERT_TRUE(send());
  EXPECT_EQ(published.size(), 1u);
}

TEST_F(SealOutgoing, OthersPresentWaitFourSecondsThenMint) {
  make_group(peer_id_of(other));
  ASSERT_TRUE(send());
  // The wait hook runs four times with nothing arriving, and only then is the key minted.
  EXPECT_EQ(waits, 4);
  EXPECT_TRUE(stored_key());
  EXPECT_EQ(published.size(), 1u);
}

TEST_F(SealOutgoing, KeyEventArrivingDuringTheWaitRefuses) {
  // There is no group row in this test; a message from another sender is enough to show that
  // others are present and start the wait.
  ASSERT_TRUE(insert_message(store(), testing::text_message("g1", "theirs", 2, 5)));
  during_wait = [this] {
    if (waits == 2) {
      // The event brings evidence but no stored key. Its arrival in the second wait ends the
      // sequence at 2 instead of 4, so the store is searched again between waits.
      ASSERT_TRUE(insert_key_event(store(), KeyEventRow{"g1", 1, peer_id_of(other), 1, Bytes(32, 1), {}, {}, {}, {}}));
    }
  };
  EXPECT_EQ(send(), tl::unexpected(SealError{SealRefusal::EncryptedElsewhere}));
  EXPECT_EQ(waits, 2);
  EXPECT_FALSE(stored_key());
}

TEST_F(SealOutgoing, StoreErrorWhileLookingForEvidenceNeverMints) {
  // A failed search must not be read as "no evidence", which would lead to a mint.
  exec("DROP TABLE key_events");
  EXPECT_EQ(send(), tl::unexpected(SealError{SealRefusal::CannotSeal}));
  EXPECT_FALSE(stored_key());
}

TEST_F(SealOutgoing, PrivateChatsNeverMint) {
  hooks.private_chat_host = [](std::string_view) { return std::optional<bool>(true); };
  // The host's word is taken over the store's: the chat's gate refuses a chat it cannot load.
  EXPECT_EQ(send(), tl::unexpected(SealError{
                        SealRefusal::PrivateChatGate, "el mensaje",
                        "Este chat privado no está preparado para enviar en este dispositivo. No se ha enviado nada."}));
  EXPECT_FALSE(stored_key());
  // Minting checks for a private chat by itself, so a direct call is stopped too, not just one
  // that comes through a send.
  EXPECT_EQ(mint_group_key(store(), "g1", hooks).error().message, "Un chat privado no acuña claves de grupo");
}

TEST_F(SealOutgoing, MintingKeepsAKeyThatIsAlreadyThere) {
  const GroupKeyBytes first = *mint_group_key(store(), "g1", hooks);
  // The second call returns the stored key instead of making another, so repeated mints agree.
  EXPECT_EQ(mint_group_key(store(), "g1", hooks), first);
}

TEST_F(SealOutgoing, KindsOfMessage) {
  struct Case {
    void (*shape)(ChatMessage&);
    const char* kind;
  };
  const Case cases[] = {
      {[](ChatMessage&) {}, "el mensaje"},
      {[](ChatMessage& m) { m.hls_manifest = "#EXTM3U"; }, "la media"},
      {[](ChatMessage& m) { m.thumb_cid = "t"; }, "la media"},
      {[](ChatMessage& m) { m.hls_segment_cids = {"s"}; }, "la media"},
      {[](ChatMessage& m) {
         m.media_cid = "c";
         m.media_type = "application/x-corvetail-album";
       },
       "el álbum"},
  };
  for (const Case& c : cases) {
    ChatMessage m;
    c.shape(m);
    EXPECT_EQ(message_kind_noun(m), c.kind);
  }
  ASSERT_TRUE(upsert_group_key(store(), "g1", group_key_text(group_key_of(7)), 1));
  // The media type alone selects the noun: media_cid is empty here and the refusal still says "el
  // álbum". The key is readable, so the refusal comes from the foreign sender.
  message.media_type = "application/x-corvetail-album";
  message.sender_peer_id = peer_id_of(other);  // not the own message: sealing refuses
  EXPECT_EQ(seal_refusal_text(send().error()), "No se pudo cifrar el álbum para este grupo. No se ha enviado nada.");
}

TEST_F(SealOutgoing, GuardedSaveUndoesTheSave) {
  ASSERT_TRUE(upsert_group_key(store(), "g1", std::string(62, 'a'), 1));
  // With no previous row, undoing means removing the new one; with a previous row, as below, its
  // text "antes" has to come back.
  EXPECT_FALSE(save_own_message_guarded(store(), me, message, std::nullopt, hooks));
  EXPECT_FALSE(ok(get_message(store(), "g1", "m-1")));

  ChatMessage previous = message;
  previous.text = "antes";
  ASSERT_TRUE(insert_message(store(), previous));
  message.text = "después";
  EXPECT_FALSE(save_own_message_guarded(store(), me, message, previous, hooks));
  EXPECT_EQ(ok(get_message(store(), "g1", "m-1"))->text, "antes");

  ASSERT_TRUE(upsert_group_key(store(), "g1", group_key_text(group_key_of(7)), 1));
  auto sealed = save_own_message_guarded(store(), me, message, previous, hooks);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(ok(get_message(store(), "g1", "m-1"))->enc_body, sealed->enc_body);
}

TEST(SealRefusalText, EachRefusalReadsAsTheUsersSentence) {
  EXPECT_EQ(seal_refusal_text({SealRefusal::CannotSeal}), kCannotSealMessage);
  EXPECT_EQ(seal_refusal_text({SealRefusal::EncryptedElsewhere}), kElsewhereMessage);
  // A store failure shows its own detail and ignores the noun; the two refusals above build their
  // sentence.
  EXPECT_EQ(seal_refusal_text({SealRefusal::StoreFailed, "el mensaje", "disk I/O error"}), "disk I/O error");
}

}  // namespace
}  // namespace corvetail::core
