// Rows of a private chat arriving at Ana's node: who may write, what opens, what a first row
// from Beto teaches the chat, and every refusal with its code.
#include "core/messaging/private_row_admission.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/private_message_seal.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/crypto/inbox_crypto_reference.hpp"
#include "tests/core/messaging/private_chat_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::kPrivateChatId;
using testing::kPrivateKeyVersion;
using testing::ok;
using testing::peer_id_of;
using testing::pseudonym_keys;
using testing::pseudonym_of;

// Ana is the receiver throughout. Admission judges and opens a row and may update the chat's
// record; putting the row into messages is a separate step, which the last test does itself.
class PrivateRowAdmission : public testing::PrivateChatTest {
 protected:
  tl::expected<ChatMessage, RowRejection> admit(const ChatMessage& row,
                                                InsertOrigin origin = InsertOrigin::OtherPeer) {
    return admit_message_row(store(), peer_id_of(ana), row, origin);
  }
  // A chat that is missing reads as a default record, so its pseudonym compares as empty instead
  // of stopping the test.
  DirectChatRow stored_chat() { return ok(get_direct_chat(store(), kPrivateChatId)).value_or(DirectChatRow{}); }
  // Stores a row under Ana's real id, the form an own row has in her store, so that its message id
  // is already in use.
  void store_as_anas(const std::string& id) {
    ChatMessage own = plain_row(ana, id, "mío", "Ana");
    ok(insert_message(store(), own));
  }
};

TEST_F(PrivateRowAdmission, BetosFirstRowOpensTeachesHisPseudonymAndActivatesTheChat) {
  // The fixture's chat is already active, so it is set back to 1 for the change to 2 to be
  // visible.
  ok(set_direct_chat_state(store(), kPrivateChatId, 1));
  ChatMessage row = sealed_by(beto, "m-1", "hola, Ana");
  row.wire_sender = peer_id_of(carla);  // a claim the row cannot make in a private chat
  auto admitted = admit(row);
  ASSERT_TRUE(admitted) << rejection_text(admitted.error());
  EXPECT_EQ(admitted->text, "hola, Ana");
  EXPECT_EQ(admitted->sender_name, "Beto");
  // The admitted row keeps the pseudonym as its sender; Beto's real id is not put in its place.
  EXPECT_EQ(admitted->sender_peer_id, pseudonym_of(beto));
  EXPECT_TRUE(admitted->wire_sender.empty());
  EXPECT_TRUE(admitted->seal.empty());
  EXPECT_EQ(admitted->enc_body, row.enc_body) << "the body is kept as it travelled";
  const DirectChatRow chat = stored_chat();
  EXPECT_EQ(chat.peer_pseudo, pseudonym_of(beto));
  EXPECT_EQ(chat.state, 2);
}

TEST_F(PrivateRowAdmission, BetosNameOnHisRowRenamesTheChatCutTo64Bytes) {
  // The name is 63 + 2 + 1 = 66 bytes. A cut at 64 would fall between the two bytes of ñ, so the
  // name ends before it, at 63.
  ChatMessage plain = plain_row(beto, "m-1", "hola", std::string(63, 'b') + "ñ" + "x");
  auto sealed = seal_private_chat_row(plain, chat_of(beto), beto);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(admit(*sealed));
  EXPECT_EQ(stored_chat().name, std::string(63, 'b')) << "a character is never split";
}

TEST_F(PrivateRowAdmission, BetosNameNamesTheChatWithoutWhatWouldTurnTheTextAround) {
  // The name starts with U+202E, which reverses the text after it, and ends with U+2066 and a line
  // break. All three are left out of the chat's name and "oteB" remains.
  ChatMessage plain = plain_row(beto, "m-1", "hola", "\xE2\x80\xAE" "oteB\xE2\x81\xA6\n");
  auto sealed = seal_private_chat_row(plain, chat_of(beto), beto);
  ASSERT_TRUE(sealed);
  auto admitted = admit(*sealed);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(stored_chat().name, "oteB");
  EXPECT_EQ(admitted->sender_name, plain.sender_name) << "the row keeps the name it was signed with";
}

TEST_F(PrivateRowAdmission, AnOwnRowFromAnotherDeviceEntersUnderTheOwnIdentity) {
  // The row travels under Ana's pseudonym like any other; the origin says that it comes from her
  // own account.
  auto admitted = admit(sealed_by(ana, "m-7", "desde el móvil"), InsertOrigin::OwnAccount);
  ASSERT_TRUE(admitted) << rejection_text(admitted.error());
  // For her own rows the pseudonym is turned back into the identity and kept in wire_sender, the
  // reverse of Beto's rows, where wire_sender ends empty.
  EXPECT_EQ(admitted->sender_peer_id, peer_id_of(ana));
  EXPECT_EQ(admitted->wire_sender, pseudonym_of(ana)) << "served to Beto under the pseudonym, never the identity";
  EXPECT_EQ(admitted->text, "desde el móvil");
  EXPECT_TRUE(stored_chat().peer_pseudo.empty()) << "an own row teaches nothing about the peer";
}

// Each refusal with its code; every case starts from the fixture's chat with Beto's pseudonym
// unknown, unless it arranges otherwise.
TEST_F(PrivateRowAdmission, RefusedRows) {
  const ChatMessage good = sealed_by(beto);
  // Changes the row after sealing, so the body still belongs to the original public fields.
  auto with = [&](std::function<void(ChatMessage&)> change) {
    ChatMessage row = good;
    change(row);
    return row;
  };
  auto resealed = [&](std::function<void(ChatMessage&)> change) {  // a change the seal covers
    ChatMessage outer = good;
    change(outer);
    // Seals again over the changed row's own header with Beto's pseudonym key, so key, header and
    // signature all hold. The two content bytes are no valid body, which leaves decoding as the
    // one step that can fail.
    auto body = seal_private_message(chat_key, kPrivateKeyVersion, outer.group_id, outer.id,
                                     private_message_header_digest(outer), Bytes{0xFF, 0x01},
                                     pseudonym_keys(beto).keypair);
    outer.enc_body = *body;
    return outer;
  };
  const auto nothing = [] {};
  // The arrange step runs in the loop, but each row is built while the table is being filled. A
  // row therefore depends on the fixture's key and identities and not on what the case does to the
  // store.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ChatMessage row;
    RowRejection reason;
  };
  // Each case breaks one thing, so its code names the check that caught it. The 62 letters of the
  // first key, for example, are valid hex but make 31 bytes, which counts as having no chat. Any
  // pseudonym could be Beto's while his is unknown, so Carla's row is refused as a third party's
  // only after his has been set.
  const Case cases[] = {
      {"the chat's key is no 32 bytes of hex",
       [&] { ok(upsert_group_key(store(), kPrivateChatId, std::string(62, 'a'), kPrivateKeyVersion)); }, good,
       RowRejection::NoChat},
      {"the chat's key is gone", [&] { exec("DELETE FROM group_keys"); }, good, RowRejection::NoChat},
      {"blocked chat", [&] { ok(set_direct_chat_state(store(), kPrivateChatId, 3)); }, good,
       RowRejection::ChatBlocked},
      {"no sender", nothing, with([](ChatMessage& r) { r.sender_peer_id.clear(); }), RowRejection::NoSender},
      {"Carla's pseudonym once Beto's is known",
       [&] { ok(set_direct_chat_peer_pseudo(store(), kPrivateChatId, pseudonym_of(beto))); }, sealed_by(carla),
       RowRejection::NeitherOfTheTwo},
      {"Beto's real id as sender", nothing, with([&](ChatMessage& r) { r.sender_peer_id = peer_id_of(beto); }),
       RowRejection::NotAPseudonym},
      {"Ana's real id as sender", nothing, with([&](ChatMessage& r) { r.sender_peer_id = peer_id_of(ana); }),
       RowRejection::NotAPseudonym},
      {"a sender that is no peer id", nothing, with([](ChatMessage& r) { r.sender_peer_id = Bytes(38, 7); }),
       RowRejection::NotAPseudonym},
      {"no body", nothing, with([](ChatMessage& r) { r.enc_body.clear(); }), RowRejection::NoEnvelope},
      {"97-byte body", nothing, with([](ChatMessage& r) { r.enc_body.resize(97); }), RowRejection::Unreadable},
      {"body of the group format 0x01 0x01", nothing, with([](ChatMessage& r) { r.enc_body[0] = 0x01; }),
       RowRejection::Unreadable},
      {"a public field changed on the way", nothing, with([](ChatMessage& r) { r.timestamp += 1; }),
       RowRejection::Unreadable},
      {"opens but is no EncryptedBody", nothing, resealed([](ChatMessage&) {}), RowRejection::Unreadable},
      {"sealed under key version 3, the chat has 4", nothing, sealed_by(beto, "m-1", "hola", 3),
       RowRejection::OtherKeyVersion},
      {"signed by Carla under Beto's pseudonym", nothing,
       [&] {
         ChatMessage plain = plain_row(carla);
         auto carlas = seal_private_chat_row(plain, chat_of(carla), carla);
         ChatMessage row = *carlas;
         // The sender is replaced before sealing again, so the header digest covers Beto's
         // pseudonym and the body opens. Carla's key still signs it, and that mismatch is all that
         // is left to refuse; without the second sealing the row would fail earlier as Unreadable.
         row.sender_peer_id = pseudonym_of(beto);
         auto body = seal_private_message(chat_key, kPrivateKeyVersion, row.group_id, row.id,
                                          private_message_header_digest(row), build_encrypted_body(plain),
                                          pseudonym_keys(carla).keypair);
         row.enc_body = *body;
         return row;
       }(),
       RowRejection::NotSendersSignature},
      {"Beto reuses the id of Ana's stored row", [&] { store_as_anas("m-1"); }, good, RowRejection::IdTaken},
      {"Ana's own row echoed back", [&] { store_as_anas("m-2"); }, sealed_by(ana, "m-2"), RowRejection::OwnEcho},
      {"the store fails", [&] { exec("DROP TABLE messages"); }, good, RowRejection::StoreFailure},
  };
  // The chat and its key are put back for each case, but messages is not: a row stored by
  // store_as_anas stays for those that follow. Dropping the table cannot be undone here.
  for (const Case& c : cases) {  // the store's breakage comes last
    SCOPED_TRACE(c.name);
    // Deleting the record also forgets a pseudonym or a blocked state set by the case before.
    exec("DELETE FROM direct_chats");
    ok(insert_direct_chat(store(), anas_chat()));
    ok(upsert_group_key(store(), kPrivateChatId, group_key_text(chat_key), kPrivateKeyVersion));
    c.arrange();
    const auto admitted = admit(c.row);
    // A row admitted by mistake ends the whole test here, since there is no error to read from it.
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error(), c.reason) << rejection_text(admitted.error());
    // Just the Carla case sets Beto's pseudonym beforehand, and it must still be his afterwards;
    // in the others it must still be empty.
    EXPECT_EQ(c.reason == RowRejection::NeitherOfTheTwo ? pseudonym_of(beto) : Bytes{}, stored_chat().peer_pseudo)
        << "a refused row teaches the chat nothing";
  }
}

TEST_F(PrivateRowAdmission, ALoserOfTheRaceForThePseudonymEntersOnlyWithTheSameOne) {
  // The first row fixes the pseudonym. The second passes because it carries the same one, and
  // Carla's is refused although it is sealed with the right key and version.
  ASSERT_TRUE(admit(sealed_by(beto, "m-1")));
  EXPECT_TRUE(admit(sealed_by(beto, "m-2")));
  const auto carlas = admit(sealed_by(carla, "m-3"));
  ASSERT_FALSE(carlas);
  EXPECT_EQ(carlas.error(), RowRejection::NeitherOfTheTwo);
}

// The other rows here are sealed by the same code that opens them. This one comes from a separate
// implementation, so it shows that the format itself is agreed on.
TEST_F(PrivateRowAdmission, ARowSealedByTheOutsideReferenceIsAdmitted) {
  const auto pseudonym = pseudonym_keys(beto);
  const auto pair = pseudonym.keypair.ed25519_to_bytes();
  ChatMessage outer = plain_row(beto, "d6c1a7a2-5b1e-4c39-9d8e-0f1a2b3c4d5e");
  outer.sender_peer_id = pseudonym.peer_id.to_bytes();
  const EncryptedBody body{"hola desde fuera", "Beto", {}, {}, {}, {}, {}, {}, {}};
  // Text and name travel inside the sealed body, so the outer row is sent without them.
  outer.text.clear();
  outer.sender_name.clear();
  // The reference works out the header from the sender and the time it is given here. The row
  // opens only if both sides reach the same header, so a field set on the outer row has to be
  // added here too.
  const nlohmann::json fields = {{"sender_peer_id", hex_encode(outer.sender_peer_id)},
                                 {"timestamp", outer.timestamp}};
  const nlohmann::json to_seal = {{"key", hex_encode(chat_key)},
                                  {"version", kPrivateKeyVersion},
                                  {"chat_id", kPrivateChatId},
                                  {"message_id", outer.id},
                                  {"row", fields},
                                  {"body", hex_encode(encode_encrypted_body(body))},
                                  {"seed", hex_encode(ByteView(pair.data(), 32))}};
  const auto theirs = testing::inbox_crypto_reference("seal-message", {to_seal});
  outer.enc_body = *hex_decode(theirs.at(0).at("sealed").get<std::string>());
  auto admitted = admit(outer);
  ASSERT_TRUE(admitted) << rejection_text(admitted.error());
  EXPECT_EQ(admitted->text, "hola desde fuera");
  EXPECT_EQ(admitted->sender_peer_id, pseudonym.peer_id.to_bytes());
  // Stored as admitted, to see that the row survives the store and not just the check.
  ASSERT_TRUE(insert_message_atomic(store(), *admitted, InsertOrigin::OtherPeer));
  auto stored = ok(get_message(store(), kPrivateChatId, outer.id));
  ASSERT_TRUE(stored);
  // The body is kept sealed, beginning with 0x02 0x01. The group format begins with 0x01 0x01,
  // which the refused rows above show is not read in a private chat.
  EXPECT_EQ(stored->enc_body[0], 0x02);
  EXPECT_EQ(stored->enc_body[1], 0x01);
  EXPECT_EQ(stored->sender_peer_id, pseudonym.peer_id.to_bytes());
}

}  // namespace
}  // namespace corvetail::core
