// Sending a text and reading the conversation back page by page.
#include <gtest/gtest.h>

#include "app/commands/messages/message_commands.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_delete.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "app/swarm_task/messages/live_outbox.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/commands/messages/published_capture.hpp"
#include "tests/app/outbound/queued_live_sends.hpp"
#include "tests/app/commands/messages/ready_private_chat.hpp"

namespace corvetail::app::testing {
namespace {

// Sends texts and reads pages back through the commands, then checks every place a send can leave
// a trace: the message table, the two outboxes, the table of send ids and the queue to the network
// task. A test that wants to see live sends puts its own channel into the state before sending and
// drains the receiving end. Refusal tests follow one pattern, with the failure set up first, then
// the sentence compared, then the traces shown to be absent. The paging tests insert rows
// directly, to control timestamps and insertion order.
class MessagePagesTest : public CommandTest {
 protected:
  void SetUp() override {
    start_account(kAbandonPhrase);
    // Plain publications land in the capture. Sends go out as live sends instead, so tests read an
    // empty capture as nothing having left by this path.
    env.state.gossip_outlet->set(capture);
  }

  // Inserts a message in "g" without going through send_message. With no sender given it uses
  // three filler bytes, which are not the user's id, and the media type is set just for rows that
  // name an object.
  void store_message(std::string id, std::int64_t timestamp, std::string text = "",
                     std::string media_cid = "", Bytes sender = {}) {
    core::ChatMessage message;
    message.id = std::move(id);
    message.group_id = "g";
    message.timestamp = timestamp;
    message.text = std::move(text);
    message.media_cid = std::move(media_cid);
    if (!message.media_cid.empty()) message.media_type = "image/jpeg";
    message.sender_peer_id = sender.empty() ? Bytes{1, 2, 3} : std::move(sender);
    ASSERT_TRUE(core::insert_message(*store, message));
  }

  // Keeps the page's order, so comparing the result checks the order as well as the content.
  static std::vector<std::string> ids(const nlohmann::json& page) {
    std::vector<std::string> out;
    for (const auto& m : page) out.push_back(m["id"]);
    return out;
  }

  std::shared_ptr<PublishedCapture> capture = std::make_shared<PublishedCapture>();
  // 32 lowercase hexadecimal digits, the shape a send id must have.
  static constexpr const char* kSendId = "0123456789abcdef0123456789abcdef";
};

TEST_F(MessagePagesTest, ASentTextIsAnsweredPlainStoredSealedAndPublishedSealed) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  // The test takes the place of the network task: whatever the commands hand over waits in rx
  // until it is read.
  env.state.swarm_tx = tx;
  ASSERT_TRUE(env.state.account->save_display_name("Ana"));
  const auto sent = answer_json(&send_message, {{"groupId", "g"}, {"text", "hola"}, {"replyToId", nullptr}});
  const std::string id = sent["id"];
  EXPECT_EQ(id.size(), 36u);
  // In the 36-character UUID form, index 14 comes after 8 digits, a hyphen, 4 digits and a hyphen,
  // which makes it the version digit; 7 is the version that begins with a timestamp.
  EXPECT_EQ(id[14], '7') << "a time-ordered id";
  EXPECT_EQ(sent["group_id"], "g");
  EXPECT_EQ(sent["sender_name"], "Ana");
  EXPECT_EQ(sent["sender_peer_id"], own_peer.to_base58());
  EXPECT_EQ(sent["text"], "hola");
  EXPECT_EQ(sent["is_own"], true);
  EXPECT_EQ(sent["media_available"], false);
  EXPECT_FALSE(sent.contains("reply_to_id"));

  // Handed to the network task as a group's live send, which waits for a member when none listens.
  auto published = queued_live_sends(rx);
  ASSERT_FALSE(published.empty());
  // The first send into a group also queues the event of its first key, ahead of the text, so the
  // message is the last entry.
  const auto& last = published.back();
  EXPECT_EQ(last.topic, "crvt3/group/g");
  EXPECT_EQ(last.send_id, id);
  EXPECT_EQ(last.audience, LiveAudience::Group);
  // Stored before the answer, behind the event of the group's first key: a program killed now
  // sends both after its restart, in that order.
  const auto rows = core::list_live_outbox(*store).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].msg_id, "key:g:1");
  EXPECT_EQ(rows[1].msg_id, id);
  // The stored row and the live send hold the same bytes, so a resend after a restart is not
  // sealed anew.
  EXPECT_EQ(rows[1].envelope, last.data);
  auto envelope = core::decode_gossip_envelope(last.data);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->envelope_type, 0);
  EXPECT_EQ(envelope->sender_peer_id, own_peer.to_bytes());
  auto wire = core::decode_chat_message(envelope->payload);
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->id, id);
  EXPECT_EQ(wire->text, "");  // the body travels sealed
  EXPECT_FALSE(wire->enc_body.empty());

  const auto page = answer_json(&get_messages, {{"groupId", "g"}});
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]["id"], id);
  EXPECT_EQ(page[0]["text"], "hola");
  EXPECT_EQ(page[0]["is_own"], true);
  // The two answers differ for a text without media: the send said false above, the page says
  // true.
  EXPECT_EQ(page[0]["media_available"], true);
}

TEST_F(MessagePagesTest, ASentTextWaitsInTheNerveOutboxAsPublished) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  env.state.swarm_tx = tx;
  const auto sent = answer_json(&send_message, {{"groupId", "g"}, {"text", "hola"}, {"replyToId", nullptr}});
  auto published = queued_live_sends(rx);
  ASSERT_FALSE(published.empty());
  auto reader = store->acquire_read_connection();
  auto row = reader->prepare("SELECT group_id, envelope, attempts FROM nerve_outbox WHERE msg_id = ?1");
  ASSERT_TRUE(row);
  ASSERT_TRUE(row->bind(1, sent["id"].get<std::string>()));
  ASSERT_TRUE(row->step().value_or(false)) << "no outbox entry for the message";
  EXPECT_EQ(row->column_text(0).value(), "g");
  // The Nerve outbox holds the very envelope that was sent live, with no attempt counted yet.
  EXPECT_EQ(row->column_blob(1).value(), published.back().data);
  EXPECT_EQ(row->column_int(2).value(), 0);
}

TEST_F(MessagePagesTest, APrivateChatSendIsStoredAndHandedOverAsALiveSendSealedUnderThePseudonym) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  env.state.swarm_tx = tx;
  const std::string chat = "00112233445566778899aabbccddeeff";
  add_ready_private_chat(env.state, chat);
  const auto sent = call(&send_message, {{"groupId", chat}, {"text", "hola"}, {"replyToId", nullptr}});
  ASSERT_TRUE(sent) << sent.error();
  const std::string id = nlohmann::json::parse(*sent)["id"];
  EXPECT_TRUE(capture->taken().empty()) << "not offered as a plain publication";
  // No key event comes before a private chat's message, so the first command in the queue is
  // already the text.
  auto command = rx.try_recv();
  ASSERT_TRUE(command);
  auto* live = std::get_if<command::PublishLive>(&command->value);
  // get_if gives null when the command is of another kind, hence the fatal check before the
  // pointer is used.
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->topic, "crvt3/group/" + chat);
  EXPECT_EQ(live->send_id, id);
  auto envelope = core::decode_gossip_envelope(live->data);
  ASSERT_TRUE(envelope);
  auto wire = core::decode_chat_message(envelope->payload);
  ASSERT_TRUE(wire);
  const auto own_chat = core::get_direct_chat(*store, chat);
  // Two layers are tested: that the read succeeded, and that it found the chat.
  ASSERT_TRUE(own_chat && *own_chat);
  EXPECT_EQ(wire->sender_peer_id, (*own_chat)->my_pseudo) << "the own identity never travels in a private chat";
  EXPECT_EQ(envelope->sender_peer_id, (*own_chat)->my_pseudo);
  EXPECT_TRUE(wire->text.empty());
  // Fatal on purpose, as the next lines index into the body.
  ASSERT_GE(wire->enc_body.size(), 98u);
  EXPECT_EQ(wire->enc_body[0], 0x02);
  EXPECT_EQ(wire->enc_body[1], 0x01);
  auto reader = store->acquire_read_connection();
  auto row = reader->prepare("SELECT envelope FROM live_outbox WHERE msg_id = ?1 AND group_id = ?2");
  ASSERT_TRUE(row && row->bind(1, id) && row->bind(2, chat));
  ASSERT_TRUE(row->step().value_or(false)) << "the send is kept for a restart";
  EXPECT_EQ(row->column_blob(0).value(), live->data);
  const auto page = answer_json(&get_messages, {{"groupId", chat}});
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]["text"], "hola") << "the own copy is kept readable";
}

// A screen may still show a group a moment after its creator's deletion came: a send there is
// refused with a word, and nothing of it is stored or waits to go out.
TEST_F(MessagePagesTest, ASendIntoAGroupDeletedHereIsRefusedAndNothingStays) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  env.state.swarm_tx = tx;
  // The deletion is written straight into the store with filler bytes, so the test exercises the
  // check made by the send, not the receipt of a deletion.
  ASSERT_TRUE(core::keep_group_deletion(*store, core::DeleteGroupSignal{"g", Bytes(38, 1), 50, Bytes(64, 1)}, 60));
  const auto sent = call(&send_message, {{"groupId", "g"}, {"text", "hola"}, {"replyToId", nullptr}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Este grupo ya no existe: quien lo creó lo borró. Tu envío no salió.");
  EXPECT_TRUE(answer_json(&get_messages, {{"groupId", "g"}}).empty());
  EXPECT_TRUE(queued_live_sends(rx).empty());
  EXPECT_TRUE(capture->taken().empty());
  auto reader = store->acquire_read_connection();
  // A table name cannot be a bound parameter, so it is joined into the statement; the names are
  // constants of this test.
  for (const auto* table : {"live_outbox", "nerve_outbox"}) {
    auto rows = reader->prepare(std::string("SELECT COUNT(*) FROM ") + table);
    ASSERT_TRUE(rows && rows->step().value_or(false));
    EXPECT_EQ(rows->column_int(0).value(), 0) << table;
  }
}

TEST_F(MessagePagesTest, ASendIntoABlockedChatIsRefusedAndNothingStays) {
  const std::string chat = "00112233445566778899aabbccddeeff";
  add_ready_private_chat(env.state, chat);
  // State 3 is the one that brings the refusal for a blocked chat.
  ASSERT_TRUE(core::set_direct_chat_state(*store, chat, 3));
  const auto sent = call(&send_message, {{"groupId", chat}, {"text", "hola"}, {"replyToId", nullptr}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Has bloqueado este chat: no se puede enviar nada.");
  EXPECT_TRUE(answer_json(&get_messages, {{"groupId", chat}}).empty());
  EXPECT_TRUE(capture->taken().empty());
}

// Gossip and the Nerve nodes drop larger messages: one over the limit would show as sent and
// reach no one.
TEST_F(MessagePagesTest, ATextOverTheLimitIsRefusedBeforeAnythingIsStored) {
  const std::string chat = "00112233445566778899aabbccddeeff";
  add_ready_private_chat(env.state, chat);
  // The limit is tried on a group and on a private chat, since both go through send_message.
  for (const std::string& group : {std::string("g"), chat}) {
    SCOPED_TRACE(group);
    // One character over the limit of 65,536; the last line of the test sends exactly the limit
    // and expects it to pass.
    const auto refused = call(&send_message, {{"groupId", group}, {"text", std::string(65'537, 'a')}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "El mensaje es demasiado largo. No se ha enviado nada.");
    EXPECT_TRUE(answer_json(&get_messages, {{"groupId", group}}).empty());
  }
  EXPECT_TRUE(capture->taken().empty());
  // The queue is counted before the accepted text below, which is itself free to add a row.
  auto reader = store->acquire_read_connection();
  auto queued = reader->prepare("SELECT COUNT(*) FROM nerve_outbox");
  ASSERT_TRUE(queued && queued->step().value_or(false));
  EXPECT_EQ(queued->column_int(0).value(), 0);
  ASSERT_TRUE(call(&send_message, {{"groupId", "g"}, {"text", std::string(65'536, 'a')}})) << "the limit itself goes";
}

// What the sender was told is sent must go: a send the live outbox has no room to keep, or whose
// row cannot be written, is refused with the sentence the composer shows, and nothing of it
// stays to reach members later by history.
TEST_F(MessagePagesTest, ASendThatCannotBeKeptToGoIsRefusedAndNothingStays) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  env.state.swarm_tx = tx;
  // Room for one send per group, and the parked one takes it. The refusal therefore quotes 1 as
  // the number waiting.
  auto outbox = std::make_shared<swarm_task::LiveOutbox>(swarm_task::LiveOutboxLimits{.group_topic_sends = 1});
  env.state.live_send_room->set(outbox);
  outbox->park("g", LiveAudience::Group, "sin-cola");
  const auto full = call(&send_message, {{"groupId", "g"}, {"text", "hola"}, {"replyToId", nullptr}});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(),
            "No se envía: 1 mensajes de este grupo esperan ya a que se conecte alguien del grupo. Cuando salgan "
            "podrás enviar más.");
  EXPECT_TRUE(answer_json(&get_messages, {{"groupId", "g"}}).empty());
  EXPECT_TRUE(queued_live_sends(rx).empty());
  // Refused for lack of room, the send leaves not even the key event behind.
  EXPECT_TRUE(core::list_live_outbox(*store).value().empty());

  // An outbox with the default limits gives the room back, so the second refusal comes from the
  // missing table and not from the first cause.
  env.state.live_send_room->set(std::make_shared<swarm_task::LiveOutbox>());
  ASSERT_TRUE(store->lock_writer()->exec("DROP TABLE live_outbox"));
  const auto unstored = call(&send_message, {{"groupId", "g"}, {"text", "hola"}, {"replyToId", nullptr}});
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error(), "No se pudo guardar el envío para mandarlo: inténtalo de nuevo.");
  // No message is readable afterwards, although the failure lies in keeping the send and not in
  // the message table.
  EXPECT_TRUE(answer_json(&get_messages, {{"groupId", "g"}}).empty());
  // rfind with position 0 tests for a prefix. By this point the group's first key may already have
  // been queued, and such an event is allowed to remain.
  for (const auto& send : queued_live_sends(rx)) EXPECT_EQ(send.send_id.rfind("key:", 0), 0u) << "the key event alone";
}

// A page offers a text again under its send id when it cannot know whether the program took it
// (it was reloaded or closed while the program slept, another tab holds it too): the repeat is
// answered with the message the first send made, and nothing more is stored or goes out.
TEST_F(MessagePagesTest, ATextOfferedAgainUnderItsSendIdIsAnsweredWithItsMessageAndGoesOnce) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(16);
  env.state.swarm_tx = tx;
  const nlohmann::json args = {{"groupId", "g"}, {"text", "hola"}, {"replyToId", nullptr}, {"sendId", kSendId}};
  const auto first = answer_json(&send_message, args);
  const auto again = answer_json(&send_message, args);
  // The whole answer is compared, so the repeat must also bring back the first id and timestamp.
  EXPECT_EQ(again, first);
  // Same group and same text under a different send id: the id decides what is a repeat, not the
  // content.
  const auto other = answer_json(&send_message, {{"groupId", "g"}, {"text", "hola"}, {"sendId", std::string(32, 'b')}});
  EXPECT_NE(other["id"], first["id"]) << "another press of Enviar is another message";
  EXPECT_EQ(ids(answer_json(&get_messages, {{"groupId", "g"}})), (std::vector<std::string>{first["id"], other["id"]}));
  std::vector<std::string> texts;
  // Key events are left out, so the list holds the texts handed to the network task, in order.
  for (const auto& send : queued_live_sends(rx)) {
    if (send.send_id.rfind("key:", 0) != 0) texts.push_back(send.send_id);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{first["id"], other["id"]}));

  // Withdrawn since: the repeat stands for nothing, and brings nothing back.
  ASSERT_TRUE(core::delete_message(*store, "g", first["id"].get<std::string>()));
  // The repeat of a deleted message succeeds with null. An error would suggest that the text could
  // be sent again.
  const auto withdrawn = call(&send_message, args);
  ASSERT_TRUE(withdrawn) << withdrawn.error();
  EXPECT_EQ(*withdrawn, "null");
  EXPECT_EQ(ids(answer_json(&get_messages, {{"groupId", "g"}})), (std::vector<std::string>{other["id"]}));
}

// A call under a kept send id that carries another conversation, text or reply than the message
// its first send made is no repeat: it is refused in words, nothing of it is stored or goes out,
// and the id still answers its own send. A message withdrawn since is known by its conversation.
TEST_F(MessagePagesTest, ACallUnderAKeptSendIdThatIsNoRepeatIsRefusedInWordsAndSendsNothing) {
  // Too long to quote whole: the refusal shows its first 59 characters and an ellipsis, while a
  // short text such as "hola" is quoted complete.
  const std::string long_text = "Nos vemos el martes en la plaza mayor, junto a la fuente de piedra, a las siete";
  // first and again hold just the arguments that matter to the case; group and send id are added
  // in the loop.
  const struct {
    const char* what;
    nlohmann::json first;
    nlohmann::json again;
    const char* said;
  } cases[] = {
      {"another text", {{"text", "hola"}}, {{"text", "adiós"}},
       "Este envío ya salió con otro texto, «hola»: este no salió. Pulsa Enviar para mandarlo."},
      {"a long text, quoted in part", {{"text", long_text}}, {{"text", "otra cosa"}},
       "Este envío ya salió con otro texto, «Nos vemos el martes en la plaza mayor, junto a la fuente de…»: este "
       "no salió. Pulsa Enviar para mandarlo."},
      {"another group", {{"text", "hola"}}, {{"groupId", "h"}, {"text", "hola"}},
       "Este envío ya salió en otra conversación: este no salió. Pulsa Enviar para mandarlo."},
      {"a reply where there was none", {{"text", "hola"}}, {{"text", "hola"}, {"replyToId", "m0"}},
       "Este envío ya salió sin responder a ningún mensaje: este no salió. Pulsa Enviar para mandarlo."},
      {"another reply", {{"text", "hola"}, {"replyToId", "m0"}}, {{"text", "hola"}, {"replyToId", "m1"}},
       "Este envío ya salió respondiendo a otro mensaje: este no salió. Pulsa Enviar para mandarlo."},
      {"no reply where there was one", {{"text", "hola"}, {"replyToId", "m0"}}, {{"text", "hola"}},
       "Este envío ya salió respondiendo a otro mensaje: este no salió. Pulsa Enviar para mandarlo."},
  };
  auto [tx, rx] = p2p::channel<SwarmCommand>(64);
  env.state.swarm_tx = tx;
  std::vector<std::string> firsts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 31 zeros and one digit taken from the number of cases done, so the first id ends in 0 and
    // the sixth in 5. Each case gets its own well-formed id; the digit string would serve up to 16
    // cases.
    const std::string send_id = std::string(31, '0') + "0123456789abcdef"[firsts.size()];
    nlohmann::json first = {{"groupId", "g"}, {"sendId", send_id}};
    // update overwrites keys that are already there, which is how the other-group case turns "g"
    // into "h" for its second call.
    first.update(c.first);
    nlohmann::json again = {{"groupId", "g"}, {"sendId", send_id}};
    again.update(c.again);
    const auto sent = answer_json(&send_message, first);
    firsts.push_back(sent["id"]);
    (void)queued_live_sends(rx);
    // The queue was emptied just before, so whatever shows up after this call would come from the
    // refused one.
    const auto refused = call(&send_message, again);
    ASSERT_FALSE(refused) << *refused;
    EXPECT_EQ(refused.error(), c.said);
    EXPECT_TRUE(queued_live_sends(rx).empty()) << "nothing more goes out";
    // The list grows by one per case, so the page must show the first sends of all cases so far
    // and nothing else.
    EXPECT_EQ(ids(answer_json(&get_messages, {{"groupId", "g"}})), firsts) << "nothing more is stored";
    EXPECT_TRUE(answer_json(&get_messages, {{"groupId", "h"}}).empty());
    // A refused call must not overwrite what is kept under the id, or the rightful repeat would
    // get a different answer.
    EXPECT_EQ(answer_json(&send_message, first), sent) << "the id still answers its own send";
  }

  // Withdrawn since: a call naming its conversation stands for it (null), one naming another does not.
  const std::string send_id(32, 'c');
  const auto sent = answer_json(&send_message, {{"groupId", "g"}, {"text", "me voy"}, {"sendId", send_id}});
  ASSERT_TRUE(core::delete_message(*store, "g", sent["id"].get<std::string>()));
  // The text is the same as in the deleted message, so the conversation alone makes this call a
  // mismatch.
  const auto elsewhere = call(&send_message, {{"groupId", "h"}, {"text", "me voy"}, {"sendId", send_id}});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "Este envío ya salió en otra conversación: este no salió. Pulsa Enviar para mandarlo.");
  EXPECT_TRUE(answer_json(&get_messages, {{"groupId", "h"}}).empty());
  const auto withdrawn = call(&send_message, {{"groupId", "g"}, {"text", "me voy"}, {"sendId", send_id}});
  ASSERT_TRUE(withdrawn) << withdrawn.error();
  EXPECT_EQ(*withdrawn, "null");
}

// A send whose id cannot be kept would go a second time when the page offers it again: it is
// refused, and nothing of it stays or goes out; once the id can be kept, the same send goes once.
TEST_F(MessagePagesTest, ASendWhoseIdCannotBeKeptIsRefusedAndNothingGoes) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(16);
  env.state.swarm_tx = tx;
  // The trigger makes any insert into sent_texts fail, as a full disk would, and leaves the other
  // tables writable. That isolates the step that records the send id.
  ASSERT_TRUE(store->lock_writer()->exec(
      "CREATE TRIGGER full_sent_texts BEFORE INSERT ON sent_texts BEGIN SELECT RAISE(FAIL, 'disco lleno'); END;"));
  const nlohmann::json args = {{"groupId", "g"}, {"text", "hola"}, {"sendId", kSendId}};
  const auto refused = call(&send_message, args);
  ASSERT_FALSE(refused) << *refused;
  EXPECT_EQ(refused.error(), "No se envió: no se pudo apuntar este envío, y sin eso podría salir dos veces. Inténtalo de nuevo.");
  EXPECT_TRUE(answer_json(&get_messages, {{"groupId", "g"}}).empty());
  for (const auto& send : queued_live_sends(rx)) EXPECT_EQ(send.send_id.rfind("key:", 0), 0u) << "the key event alone";
  auto reader = store->acquire_read_connection();
  // sent_texts is counted too: a row left there would make the later retry look like a repeat.
  for (const auto* table : {"nerve_outbox", "sent_texts"}) {
    auto rows = reader->prepare(std::string("SELECT COUNT(*) FROM ") + table);
    ASSERT_TRUE(rows && rows->step().value_or(false));
    EXPECT_EQ(rows->column_int(0).value(), 0) << table;
  }
  const auto waiting = core::list_live_outbox(*store).value();
  // The live outbox may keep the group's key event, but no row for the text.
  for (const auto& row : waiting) EXPECT_EQ(row.msg_id.rfind("key:", 0), 0u) << row.msg_id;

  // With the trigger gone, the same arguments and the same send id are used again, so success
  // shows that the refusal did not use up the id.
  ASSERT_TRUE(store->lock_writer()->exec("DROP TRIGGER full_sent_texts"));
  const auto sent = answer_json(&send_message, args);
  // A second call after the success returns the same message, and the page below lists it once.
  EXPECT_EQ(answer_json(&send_message, args), sent);
  EXPECT_EQ(ids(answer_json(&get_messages, {{"groupId", "g"}})), (std::vector<std::string>{sent["id"]}));
}

// A send refused is not kept, whether before anything was stored (no room) or after its message
// was (its send could not be written to go): the same text offered again later goes, once.
TEST_F(MessagePagesTest, ASendIdRefusedIsFreeToGoLater) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(16);
  env.state.swarm_tx = tx;
  auto outbox = std::make_shared<swarm_task::LiveOutbox>(swarm_task::LiveOutboxLimits{.group_topic_sends = 1});
  env.state.live_send_room->set(outbox);
  // Fills the single place, which brings the refusal that comes before anything is stored.
  outbox->park("g", LiveAudience::Group, "sin-cola");
  const nlohmann::json args = {{"groupId", "g"}, {"text", "hola"}, {"sendId", kSendId}};
  ASSERT_FALSE(call(&send_message, args)) << "no room";
  // Room is restored first, so the next call gets as far as writing its live row.
  env.state.live_send_room->set(std::make_shared<swarm_task::LiveOutbox>());
  // Renamed rather than dropped, so that the table can be put back for the send that must succeed.
  ASSERT_TRUE(store->lock_writer()->exec("ALTER TABLE live_outbox RENAME TO aside"));
  ASSERT_FALSE(call(&send_message, args)) << "its send cannot be written";
  ASSERT_TRUE(store->lock_writer()->exec("ALTER TABLE aside RENAME TO live_outbox"));
  // Neither of the two refusals above may have claimed the id; otherwise this call would be
  // answered as a repeat instead of sending.
  const auto sent = answer_json(&send_message, args);
  EXPECT_EQ(answer_json(&send_message, args), sent);
  EXPECT_EQ(ids(answer_json(&get_messages, {{"groupId", "g"}})), (std::vector<std::string>{sent["id"]}));
}

TEST_F(MessagePagesTest, AMalformedSendIdIsRefusedBeforeAnyWork) {
  // One digit short, one too many, capitals, a letter outside hexadecimal, the empty string and a
  // number. The empty string counts as malformed, not as a missing id.
  for (const nlohmann::json& id : {nlohmann::json(std::string(31, 'a')), nlohmann::json(std::string(33, 'a')),
                                   nlohmann::json(std::string(32, 'A')), nlohmann::json(std::string(31, 'a') + "g"),
                                   nlohmann::json(""), nlohmann::json(7)}) {
    SCOPED_TRACE(id.dump());
    const auto refused = call(&send_message, {{"groupId", "g"}, {"text", "hola"}, {"sendId", id}});
    ASSERT_FALSE(refused);
  }
  EXPECT_TRUE(answer_json(&get_messages, {{"groupId", "g"}}).empty());
  EXPECT_TRUE(capture->taken().empty());
}

TEST_F(MessagePagesTest, AReplyCarriesTheIdItAnswers) {
  // The message replied to was never stored, and the text is empty; both are accepted, and the
  // reply id is carried through unchanged.
  const auto sent = answer_json(&send_message, {{"groupId", "g"}, {"text", ""}, {"replyToId", "nope"}});
  EXPECT_EQ(sent["reply_to_id"], "nope");
  EXPECT_EQ(answer_json(&get_messages, {{"groupId", "g"}})[0]["reply_to_id"], "nope");
}

// A missing group, a negative limit, a fractional limit and a missing timestamp, in that order.
// The calls return errors, not defaults.
TEST_F(MessagePagesTest, ArgumentsOfTheWrongShapeAreRefusedBeforeAnyWork) {
  EXPECT_FALSE(call(&send_message, {{"text", "x"}}));
  EXPECT_FALSE(call(&get_messages, {{"groupId", "g"}, {"limit", -1}}));
  EXPECT_FALSE(call(&get_messages, {{"groupId", "g"}, {"limit", 1.5}}));
  EXPECT_FALSE(call(&get_messages_before, {{"groupId", "g"}}));
  EXPECT_TRUE(capture->taken().empty());
}

TEST_F(MessagePagesTest, PagesGoBackInTimeThenStoredOrderOldestFirst) {
  store_message("a", 100);
  // c goes in before b with the same timestamp, so the expected a, c, b, d shows that ties follow
  // the order of storing and not the ids.
  store_message("c", 200);
  store_message("b", 200);
  store_message("d", 300);
  EXPECT_EQ(ids(answer_json(&get_messages, {{"groupId", "g"}})), (std::vector<std::string>{"a", "c", "b", "d"}));
  // The limit picks from the newest end, then the page is turned oldest first: the last two of a,
  // c, b, d are b and d.
  EXPECT_EQ(ids(answer_json(&get_messages, {{"groupId", "g"}, {"limit", 2u}})), (std::vector<std::string>{"b", "d"}));
  // The pair of timestamp and id marks a position among equal timestamps: c shares 200 with b but
  // was stored earlier, so it still belongs to the older page.
  EXPECT_EQ(ids(answer_json(&get_messages_before, {{"groupId", "g"}, {"beforeTimestamp", 200}, {"beforeId", "b"}})),
            (std::vector<std::string>{"a", "c"}));
  // With room for one message, the page holds the nearest older one, c, and not the oldest.
  EXPECT_EQ(ids(answer_json(&get_messages_before,
                            {{"groupId", "g"}, {"beforeTimestamp", 200}, {"beforeId", "b"}, {"limit", 1u}})),
            (std::vector<std::string>{"c"}));
  // Without an id the timestamp is a strict bound, so b and c at 200 are both left out.
  EXPECT_EQ(ids(answer_json(&get_messages_before, {{"groupId", "g"}, {"beforeTimestamp", 200}, {"beforeId", nullptr}})),
            (std::vector<std::string>{"a"}));
  EXPECT_EQ(answer_json(&get_messages, {{"groupId", "g"}, {"limit", 0u}}), nlohmann::json::array());
  EXPECT_EQ(answer_json(&get_messages, {{"groupId", "empty"}}), nlohmann::json::array());
}

// The thirty rows share sender and timestamp and each has its own object, which is what makes them
// one run.
TEST_F(MessagePagesTest, APageDoesNotEndInsideARunOfPhotosSentTogether) {
  const Bytes sender = own_peer.to_bytes();
  for (int i = 0; i < 30; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "p%02d", i);
    store_message(id, 500, "", std::string("cid-") + id, sender);
  }
  const auto page = answer_json(&get_messages, {{"groupId", "g"}, {"limit", 20u}});
  // A limit of 20 would cut the run, so the page grows to the full 30 and begins at its first
  // photo.
  EXPECT_EQ(page.size(), 30u);
  EXPECT_EQ(page.front()["id"], "p00");
  EXPECT_EQ(page.back()["id"], "p29");
  // The bound is exclusive, so 501 is the smallest timestamp that takes in the whole run at 500.
  const auto before = answer_json(&get_messages_before, {{"groupId", "g"}, {"beforeTimestamp", 501}, {"limit", 20u}});
  EXPECT_EQ(before.size(), 30u);
}

TEST_F(MessagePagesTest, ScrollingBackOverAShortPagePushesTheGroupsFillOnce) {
  store_message("a", 100);
  store_message("b", 200);
  auto& fills = *env.state.history_backfills;
  // The bound of 300 lies above both stored messages, so a request can find two at most: a limit
  // of 5 gives a short page and a limit of 2 a full one.
  const auto scroll_back = [&](std::uint64_t limit) {
    (void)answer_json(&get_messages_before, {{"groupId", "g"}, {"beforeTimestamp", 300}, {"limit", limit}});
  };
  scroll_back(5);
  // clear_scroll_push reports whether a push was waiting and clears it, so each check also resets
  // the state for the next step.
  EXPECT_FALSE(fills.clear_scroll_push("g")) << "no fill of the group: nothing to push";

  fills.set_fill_floor("g", 0);
  scroll_back(5);
  EXPECT_FALSE(fills.clear_scroll_push("g")) << "a fill at the beginning of the history has nothing older";

  // A floor above 0 means that the fill still has older history to fetch, the one setting here in
  // which a short page leads to a push.
  fills.set_fill_floor("g", 150);
  scroll_back(2);
  EXPECT_FALSE(fills.clear_scroll_push("g")) << "a full page: the store still has older messages";
  scroll_back(5);
  scroll_back(5);
  EXPECT_TRUE(fills.clear_scroll_push("g"));
  // The second short page found the push already waiting and added none, so one clear is enough to
  // remove it.
  EXPECT_FALSE(fills.clear_scroll_push("g")) << "two short pages push the fill once";
  // A limit of 0 also returns fewer messages than are stored, but it must not be taken for
  // reaching the end of them.
  scroll_back(0);
  EXPECT_FALSE(fills.clear_scroll_push("g")) << "an empty page asked for nothing";
}

}  // namespace
}  // namespace corvetail::app::testing
