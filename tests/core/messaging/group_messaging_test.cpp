// The road of a group message between two stores, without the network: what one node seals and
// wraps, the other takes from the topic, opens, checks and stores.
#include <gtest/gtest.h>

#include "core/crypto/key_events.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/group_receive.hpp"
#include "core/messaging/group_send.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::keypair_from_seed;
using testing::ok;
using testing::peer_id_of;

constexpr std::string_view kGroup = "g-1";

// Two stores play the two nodes. A test seals with send(), hands the key over with share_key() if
// the reader should have it, and feeds the envelope to receive(), which touches only the reader's
// store.
class GroupMessaging : public testing::StoreTest {
 protected:
  void SetUp() override {
    testing::StoreTest::SetUp();
    // Opened here and not in a member initialiser, so that a failure can stop the test with its
    // message.
    auto opened = open_store(reader_folder.path() / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    reader = *opened;
  }

  // The author's store is the fixture's; the reader has its own.
  SqliteStore& author_store() { return store(); }
  p2p::Keypair author = keypair_from_seed(1);
  // Declared before reader because members are destroyed in reverse order: the store pointer is
  // released before the folder that holds its files goes away.
  corvetail::testing::TempFolder reader_folder;
  SqliteStorePtr reader;

  // A fatal assertion cannot be used in a function that returns a value, so a failed seal is
  // reported and an empty message returned.
  OutgoingMessage send(std::string text = "hola") {
    const ChatMessage draft = compose_text_message({std::string(kGroup), std::move(text), ""}, peer_id_of(author),
                                                   "Ana", 1'700'000'000);
    // No test gives the author a key beforehand: sealing the first message is what puts one in the
    // author's store.
    auto outgoing = seal_for_group(author_store(), author, draft, {});
    EXPECT_TRUE(outgoing) << (outgoing ? "" : seal_refusal_text(outgoing.error()));
    return outgoing ? *outgoing : OutgoingMessage{};
  }
  // Has to follow send(), since before it there is no key to copy. The key goes straight from
  // store to store, without a key event, to keep these tests to the message itself.
  void share_key() {
    auto key = ok(get_group_key(author_store(), kGroup));
    ASSERT_TRUE(key);
    ASSERT_TRUE(upsert_group_key(*reader, kGroup, key->key_hex, key->key_version));
  }
  // Without a topic the publication arrives on the one that belongs to kGroup, so a test names a
  // topic only to make it wrong.
  tl::expected<ReceivedMessage, ReceiveError> receive(const Bytes& data, std::string_view topic = {}) {
    const std::string on = topic.empty() ? group_topic(kGroup) : std::string(topic);
    return receive_group_publication(*reader, {}, on, data, InsertOrigin::OtherPeer);
  }
};

TEST(ComposeTextMessage, FreshOwnMessage) {
  const Bytes own(38, 3);
  const ChatMessage a = compose_text_message({"g", " sin recortar ", "m-0"}, own, "Ana", 42);
  const ChatMessage b = compose_text_message({"g", "", ""}, own, "Ana", 42);
  EXPECT_EQ(a.id.size(), 36u);
  // Group, author and time are the same in both messages, and still each gets an id of its own.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.group_id, "g");
  EXPECT_EQ(a.sender_peer_id, own);
  // The spaces at both ends survive: composing does not trim the text.
  EXPECT_EQ(a.text, " sin recortar ");
  EXPECT_EQ(a.reply_to_id, "m-0");
  EXPECT_EQ(a.timestamp, 42);
  EXPECT_TRUE(a.enc_body.empty() && a.seal.empty() && a.media_cid.empty());
}

TEST_F(GroupMessaging, SealedEnvelopeCarriesOnlyTheSealedRow) {
  const OutgoingMessage outgoing = send();
  auto envelope = decode_gossip_envelope(outgoing.envelope);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->envelope_type, envelope_type::chat_message);
  EXPECT_EQ(envelope->sender_peer_id, peer_id_of(author));
  EXPECT_EQ(envelope->timestamp, 1'700'000'000);
  auto row = decode_chat_message(envelope->payload);
  ASSERT_TRUE(row);
  // The payload must be the very row that send() returned, with the text only inside enc_body.
  // Text left in the clear here would be readable by anyone on the topic.
  EXPECT_EQ(*row, outgoing.sealed);
  EXPECT_FALSE(row->enc_body.empty());
  EXPECT_TRUE(row->text.empty());
  // The own copy is stored in the clear, with the seal beside it.
  auto own = ok(get_message(author_store(), kGroup, row->id));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->text, "hola");
  EXPECT_EQ(own->enc_body, row->enc_body);
}

TEST_F(GroupMessaging, ReaderWithTheKeyOpensAndStoresOnce) {
  const OutgoingMessage outgoing = send();
  share_key();
  auto first = receive(outgoing.envelope);
  ASSERT_TRUE(first) << describe(first.error());
  EXPECT_EQ(first->stored, InsertOutcome::Inserted);
  EXPECT_EQ(first->message.text, "hola");
  EXPECT_EQ(ok(get_message(*reader, kGroup, outgoing.sealed.id))->text, "hola");
  // The same publication again: the stored row answers.
  auto second = receive(outgoing.envelope);
  ASSERT_TRUE(second) << describe(second.error());
  // A repeated publication is not an error. It merges into the stored row, and the caller still
  // gets the opened text.
  EXPECT_EQ(second->stored, InsertOutcome::Merged);
  EXPECT_EQ(second->message.text, "hola");
}

TEST_F(GroupMessaging, ReaderWithoutTheKeyStoresItLocked) {
  const OutgoingMessage outgoing = send();
  // share_key() is left out on purpose. Lacking the key is no reason to refuse: the row is stored
  // still sealed, and both the returned message and the stored one say so.
  auto received = receive(outgoing.envelope);
  ASSERT_TRUE(received) << describe(received.error());
  EXPECT_EQ(received->stored, InsertOutcome::Inserted);
  EXPECT_TRUE(is_sealed_unopened(received->message));
  auto stored = ok(get_message(*reader, kGroup, outgoing.sealed.id));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(is_sealed_unopened(*stored));
}

TEST_F(GroupMessaging, PublicationsThatAreNotTaken) {
  const OutgoingMessage outgoing = send();
  // The reader holds the key, so no case below can fail or pass merely for want of it.
  share_key();
  ChatMessage broken = outgoing.sealed;
  // The seal is damaged before the row is wrapped again, so the envelope and the message still
  // decode and only admission can object.
  broken.seal.back() ^= 1;
  // The envelope is valid and only its type is wrong, whereas the next one has the right type and
  // a payload that does not decode.
  const Bytes other_kind = encode_gossip_envelope(GossipEnvelope{envelope_type::key_event, Bytes{1}, {}, 0});
  const Bytes not_a_message = encode_gossip_envelope(GossipEnvelope{envelope_type::chat_message, Bytes{0xFF}, {}, 0});
  struct Case {
    const char* name;
    Bytes data;
    std::string topic;
    ReceiveFailure failure;
  };
  const Case cases[] = {
      {"not an envelope", Bytes{0xFF, 0xFF}, "", ReceiveFailure::NotAnEnvelope},
      {"a key event", other_kind, "", ReceiveFailure::NotAChatMessage},
      {"a payload that is no chat message", not_a_message, "", ReceiveFailure::UndecodableMessage},
      {"another group's topic", outgoing.envelope, group_topic("g-2"), ReceiveFailure::OtherGroup},
      {"a topic that names no group", outgoing.envelope, "crvt3/directory", ReceiveFailure::OtherGroup},
      {"a broken outer seal", chat_message_envelope(broken), "", ReceiveFailure::Refused},
  };
  for (const Case& c : cases) {
    auto received = receive(c.data, c.topic);
    ASSERT_FALSE(received) << c.name;
    EXPECT_EQ(received.error().failure, c.failure) << c.name << ": " << describe(received.error());
  }
  // Refused alone does not say why, so the admission's own reason has to travel with it.
  EXPECT_EQ(receive(chat_message_envelope(broken)).error().rejection, RowRejection::OuterSeal);
  // The id is that of the good message, which was never received here, so a row under it could
  // come only from one of the failed cases.
  EXPECT_FALSE(ok(get_message(*reader, kGroup, outgoing.sealed.id)));
}

TEST_F(GroupMessaging, AGroupSealedRowInAPrivateChatIsRefusedByThePrivateAdmission) {
  const OutgoingMessage outgoing = send();
  share_key();
  // The reader knows the group's id as a private chat, which sends the row to the other admission.
  // The group key is held too, so the refusal is not for lack of a key.
  DirectChatRow chat;
  chat.chat_id = std::string(kGroup);
  chat.peer = Bytes(38, 7);
  ASSERT_TRUE(insert_direct_chat(*reader, chat));
  auto received = receive(outgoing.envelope);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().failure, ReceiveFailure::Refused);
  EXPECT_EQ(received.error().rejection, RowRejection::Unreadable) << "a group's body never opens as a private one";
  EXPECT_FALSE(ok(get_message(*reader, kGroup, outgoing.sealed.id)));
}

TEST(ReceiveErrorText, NamesTheFailureItsReasonAndDetail) {
  EXPECT_EQ(describe({ReceiveFailure::OtherGroup, std::nullopt, ""}), "OtherGroup");
  // The reason is printed as its number, so renumbering RowRejection would change the text this
  // expects.
  EXPECT_EQ(describe({ReceiveFailure::Refused, RowRejection::OuterSeal, ""}), "Refused(15)");
  EXPECT_EQ(describe({ReceiveFailure::NotAnEnvelope, std::nullopt, "truncated"}), "NotAnEnvelope: truncated");
}

}  // namespace
}  // namespace corvetail::core
