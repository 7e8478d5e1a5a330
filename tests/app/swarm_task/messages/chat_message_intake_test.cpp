// The road of a group message from gossip bytes to the store and the interface, with a fake
// swarm around a real store: what is stored, the exact `new-message` payload, and every way a
// publication does not enter.
#include "app/swarm_task/messages/chat_message_intake.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/downloads/candidates/sibling_devices.hpp"
#include "app/state/state_media_holders.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/messaging/group_send.hpp"
#include "core/messaging/private_send_gate.hpp"
#include "core/node/device_certificate.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::kGroup;

// Adds to the shared swarm fixture the two things these tests compare against: the expected
// `new-message` payload and the row count. A test seals a message on the author's side, hands the
// receiving side the group key with share_key when the body should open, then calls deliver and
// reads the store, the recorded events, the wish queue and the log. What a delivery finds (key,
// files on disk, hooks) has to be set up before deliver is called.
class ChatMessageIntake : public testing::SwarmTaskTest {
 protected:
  // The result is compared as a whole string, so field order and spacing are part of what is
  // tested. Nothing is escaped: pass names and texts that need no JSON escaping. `media` replaces
  // the whole tail of the object and must end without a comma, since the closing brace follows it
  // directly. The default tail is that of a message without media, where media_available is still
  // true and the HLS fields are absent.
  std::string view_json(const std::string& id, const std::string& sender_name, const std::string& text,
                        const std::string& media = R"("media_cid":"","media_type":"","media_filename":"","media_size":0,)"
                                                   R"("media_width":0,"media_height":0,"media_available":true,)"
                                                   R"("media_on_disk":false,"media_start_ready":false,"thumb_cid":"")") {
    // The time shown is in UTC and cut to the minute: second 1700000000 is 22:13:20, hence 22:13.
    // Group, timestamp and is_own are fixed, so this fits messages of the fixture's group written
    // by its author.
    return R"({"id":")" + id + R"(","group_id":"g-swarm-task","sender_name":")" + sender_name +
           R"(","sender_peer_id":")" + author_peer.to_base58() + R"(","text":")" + text +
           R"(","timestamp":1700000000,"time_str":"22:13","is_own":false,)" + media + "}";
  }
  // Counts the rows of all groups, so a message stored under the wrong group would show up here
  // too.
  std::int64_t stored_messages() { return rows("SELECT COUNT(*) FROM messages"); }
};

TEST_F(ChatMessageIntake, AMessageWithItsKeyHeldIsOpenedStoredAndShown) {
  const auto outgoing = author_message("hola");
  share_key();
  deliver(outgoing.envelope);
  auto stored = core::get_message(*context.store, kGroup, outgoing.sealed.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->text, "hola");
  // Comparing the whole list checks the number of events as well as the payload: a second emission
  // would fail it.
  EXPECT_EQ(events->payloads("new-message"), std::vector<std::string>{view_json(outgoing.sealed.id, "Ana", "hola")});
  EXPECT_EQ(log.lines_with("Message ").size(), 1u);
  // The line is written before the body is opened: a sealed message carries no text yet.
  EXPECT_EQ(log.lines_with("0 bytes de texto").size(), 1u);
  EXPECT_EQ(log.lines_with("Emitted new-message to frontend").size(), 1u);
}

// share_key is left out on purpose for this case. The row is kept, so the message is not lost; the
// view still carries the sender's peer id, but the name comes out empty and the lock text stands
// in for the body.
TEST_F(ChatMessageIntake, AMessageWithoutItsKeyIsStoredLockedAndShownWithTheLockText) {
  const auto outgoing = author_message("secreto");
  deliver(outgoing.envelope);
  auto stored = core::get_message(*context.store, kGroup, outgoing.sealed.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE(core::is_sealed_unopened(**stored));
  EXPECT_EQ(events->payloads("new-message"),
            std::vector<std::string>{view_json(outgoing.sealed.id, "", "🔒 Mensaje cifrado — esperando la clave del grupo")});
}

// A repeat adds no row but is emitted again, so the interface can receive the same id twice. Both
// payloads must be identical, opened text included.
TEST_F(ChatMessageIntake, TheSamePublicationTwiceIsShownFromTheStoredRow) {
  const auto outgoing = author_message("hola");
  share_key();
  deliver(outgoing.envelope);
  deliver(outgoing.envelope);
  EXPECT_EQ(stored_messages(), 1);
  const auto shown = events->payloads("new-message");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], shown[1]);
}

TEST_F(ChatMessageIntake, MediaFieldsReachTheViewAndEveryContentIdBecomesAWishInOrder) {
  // The returned message is dropped; the call is needed because it creates the group key that
  // sealed() and share_key() rely on further down.
  author_message("la clave del grupo nace con el primer mensaje");
  core::ChatMessage draft = core::compose_text_message({kGroup, "", ""}, core::testing::peer_id_of(author), "Ana", now);
  draft.media_cid = "cidmain";
  draft.media_type = "video/mp4";
  draft.media_size = 2048;
  draft.thumb_cid = "cidthumb";
  // These three bytes reach the view as base64: 6A 70 67 becomes "anBn" in the expected payload.
  draft.thumb_data = Bytes{'j', 'p', 'g'};
  draft.hls_init_cid = "cidinit";
  draft.hls_segment_cids = {"seg1", "seg2"};
  // The media key and the segment keys are set here but do not appear in the expected payload, so
  // the exact comparison fails if either reaches the interface.
  draft.media_key = std::string(88, 'a');
  draft.hls_segment_keys = {"k1", "k2"};
  const auto outgoing = sealed(draft);
  share_key();
  // The file is looked up as media/<cid> under the data folder, so it must exist before deliver.
  // It stops the direct thumbnail fetch, yet cidthumb is still among the wishes expected below.
  std::filesystem::create_directories(context.data_folder / "media");
  std::ofstream(context.data_folder / "media" / "cidthumb") << "x";
  std::vector<std::string> thumbs_fetched;
  context.fetch_thumbnail = [&](const std::string& cid, const std::string&) { thumbs_fetched.push_back(cid); };
  deliver(outgoing.envelope);
  EXPECT_TRUE(thumbs_fetched.empty()) << "the thumbnail is on disk";

  const std::string media =
      R"("media_cid":"cidmain","media_type":"video/mp4","media_filename":"","media_size":2048,"media_width":0,)"
      R"("media_height":0,"media_available":true,"media_on_disk":false,"media_start_ready":false,)"
      R"("thumb_cid":"cidthumb","thumb_data_b64":"anBn","hls_init_cid":"cidinit","hls_segment_cids":["seg1","seg2"])";
  EXPECT_EQ(events->payloads("new-message"), std::vector<std::string>{view_json(outgoing.sealed.id, "Ana", "", media)});
  std::vector<std::string> wished;
  // take() empties the queue, giving the wishes in the order they went in: main file, thumbnail,
  // HLS init, then segments. The draft names a type for the main file alone; the thumbnail still
  // gets image/jpeg and the HLS parts video/mp4.
  while (auto item = context.media_wishes->take()) {
    wished.push_back(item->cid + "|" + item->mime_hint.value_or("-"));
    EXPECT_EQ(item->source_peer, author_peer);
  }
  EXPECT_EQ(wished, (std::vector<std::string>{"cidmain|video/mp4", "cidthumb|image/jpeg", "cidinit|video/mp4",
                                               "seg1|video/mp4", "seg2|video/mp4"}));
  EXPECT_EQ(log.lines_with("media cidmain").size(), 1u);
  EXPECT_EQ(log.lines_with("[MEDIA] Deferred download for cidmain (2048 bytes)").size(), 1u);
}

// The sender of a message whose main file is missing and the device its account proved are
// noted as holders and dialled; with the file on disk neither happens.
TEST_F(ChatMessageIntake, AMissingMainFileNotesAndDialsTheSenderAndItsDevices) {
  const auto device = core::testing::keypair_from_seed(7);
  const auto device_peer = p2p::PeerId::from_public_key(device.public_key());
  // The certificate is dated by the real clock, not by the fixture's `now`. It starts 60 seconds
  // back and lasts 86400, so real_now falls well inside its span when the registry records it.
  const auto real_now = *downloads::unix_seconds_now();
  auto certificate = core::sign_device_certificate(author, device, real_now - 60, 86'400);
  ASSERT_TRUE(certificate);
  context.device_registry = std::make_shared<SharedDeviceRegistry>();
  ASSERT_TRUE(context.device_registry->registry.record(device_peer, *certificate, real_now));
  // The cache runs on a manual timer that this test does not advance, so noted holders do not age
  // between delivery and check.
  context.media_holders = std::make_shared<MediaHolderCache>(std::make_shared<p2p::ManualTimerSource>());
  author_message("la clave del grupo nace con el primer mensaje");
  share_key();
  (void)queued_commands();
  // Two messages alike but for the content id; the file is written for cidaqui before its
  // delivery, and cidfuera stays missing.
  for (const std::string cid : {"cidaqui", "cidfuera"}) {
    core::ChatMessage draft =
        core::compose_text_message({kGroup, "", ""}, core::testing::peer_id_of(author), "Ana", now);
    draft.media_cid = cid;
    draft.media_type = "image/jpeg";
    draft.media_key = std::string(88, 'a');
    if (cid == "cidaqui") {
      std::filesystem::create_directories(context.data_folder / "media");
      std::ofstream(context.data_folder / "media" / cid) << "x";
    }
    deliver(sealed(draft).envelope);
  }
  EXPECT_TRUE(context.media_holders->recent("cidaqui").empty());
  const auto holders = context.media_holders->recent("cidfuera");
  // Holders are compared as a set, leaving their order open. The dials below are compared as a
  // list: sender first, then device, and exactly two over both messages, which shows that cidaqui
  // caused none.
  EXPECT_EQ(std::set<p2p::PeerId>(holders.begin(), holders.end()), (std::set<p2p::PeerId>{author_peer, device_peer}));
  std::vector<p2p::PeerId> dialled;
  for (auto& command : queued_commands()) {
    if (auto* dial = std::get_if<command::DialPeerId>(&command.value)) dialled.push_back(dial->peer);
  }
  EXPECT_EQ(dialled, (std::vector<p2p::PeerId>{author_peer, device_peer}));
}

// A private chat's row names a pseudonym as sender, which no node answers to: the media is
// asked of the chat's other person.
TEST_F(ChatMessageIntake, APrivateChatsRowEntersUnderThePseudonymAndItsMediaIsAskedOfThePeer) {
  const std::string chat_id = "00112233445566778899aabbccddeeff";
  // The pseudonym depends on both the person's identity secret and the chat id, so the two people
  // of this chat get different ones.
  auto pseudonym = [&](const p2p::Keypair& who) {
    return core::derive_chat_pseudonym_key(core::pchat_identity_secret(who), chat_id)->peer_id.to_bytes();
  };
  core::GroupKeyBytes key{};
  key.fill(0x5a);
  core::DirectChatRow chat;
  chat.chat_id = chat_id;
  chat.peer = core::testing::peer_id_of(author);
  chat.my_pseudo = pseudonym(core::testing::keypair_from_seed(2));
  chat.state = 2;
  ASSERT_TRUE(core::insert_direct_chat(*context.store, chat));
  // The key and its version 1 must match those given to ChatWithKey below, or the receiving side
  // could not open the row.
  ASSERT_TRUE(core::upsert_group_key(*context.store, chat_id, core::group_key_text(key), 1));

  core::ChatMessage draft = core::compose_text_message({chat_id, "una foto", ""}, core::testing::peer_id_of(author),
                                                       "Beto", now);
  draft.media_cid = "cidfoto";
  draft.media_type = "image/jpeg";
  draft.media_enc = 1;
  draft.media_key = std::string(88, 'a');
  // The author's side of the chat: same row, but with the author's own pseudonym, which is the
  // sender the stored message is expected to carry although the draft was composed with the real
  // peer id.
  core::DirectChatRow authors = chat;
  authors.my_pseudo = pseudonym(author);
  auto sealed = core::seal_private_chat_row(draft, core::ChatWithKey(authors, key, 1), author);
  ASSERT_TRUE(sealed);
  deliver(core::chat_message_envelope(*sealed), core::group_topic(chat_id));

  auto stored = core::get_message(*context.store, chat_id, draft.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->text, "una foto");
  EXPECT_EQ((*stored)->sender_peer_id, pseudonym(author));
  EXPECT_EQ(events->payloads("new-message").size(), 1u);
  auto wish = context.media_wishes->take();
  ASSERT_TRUE(wish);
  EXPECT_EQ(wish->cid, "cidfoto");
  EXPECT_EQ(wish->source_peer, author_peer);
}

TEST_F(ChatMessageIntake, AFullWishQueueDropsTheWishWithALine) {
  // Room for a single wish. The main file goes first and takes it, so the thumbnail's wish is the
  // one refused.
  context.media_wishes = std::make_shared<MediaWishes>(1);
  author_message("la clave del grupo nace con el primer mensaje");
  core::ChatMessage draft = core::compose_text_message({kGroup, "", ""}, core::testing::peer_id_of(author), "Ana", now);
  draft.media_cid = "cidmain";
  draft.thumb_cid = "cidthumb";
  share_key();
  std::vector<std::pair<std::string, std::string>> thumbs_fetched;
  context.fetch_thumbnail = [&](const std::string& cid, const std::string& group) { thumbs_fetched.emplace_back(cid, group); };
  deliver(sealed(draft).envelope);
  // The thumbnail fetch does not pass through the wish queue, so a full queue does not hold it
  // back.
  EXPECT_EQ(thumbs_fetched, (std::vector<std::pair<std::string, std::string>>{{"cidthumb", kGroup}}))
      << "a missing thumbnail is asked of the peers at once";
  EXPECT_EQ(context.media_wishes->size(), 1u);
  EXPECT_EQ(log.lines_with("[FEED] enqueued cidmain (capacity_before=1)").size(), 1u);
  EXPECT_EQ(log.lines_with("[FEED] send failed for cidthumb").size(), 1u);
}

// Each publication that does not enter leaves the store and the interface untouched and says
// why in one line at its level.
TEST_F(ChatMessageIntake, PublicationsThatDoNotEnter) {
  const auto outgoing = author_message("hola");
  share_key();
  core::ChatMessage broken = outgoing.sealed;
  // Flipping one bit of the last byte leaves an envelope that still decodes, so the refusal comes
  // from the seal check and not from decoding.
  broken.seal.back() ^= 1;
  struct Case {
    const char* name;
    Bytes data;
    std::string topic;
    std::string line;
  };
  // Log lines cut ids to eight characters: g-otro-grupo appears as g-otro-g and g-swarm-task as
  // g-swarm-. A topic that names no group appears as a dash. The cases share one store, so a case
  // that entered would also break the zero count of those after it.
  const Case cases[] = {
      {"not an envelope", Bytes{0xFF, 0xFF}, core::group_topic(kGroup), "error Failed to decode GossipEnvelope: "},
      {"a payload that is no chat message", envelope(0, Bytes{0xFF}, {}), core::group_topic(kGroup),
       "error Failed to decode ChatMessage: "},
      {"another group's topic", outgoing.envelope, core::group_topic("g-otro-grupo"),
       "warning [GOSSIP] algo de otro grupo por el tema de g-otro-g: se ignora"},
      {"a topic that names no group", outgoing.envelope, "crvt3/directory",
       "warning [GOSSIP] algo de otro grupo por el tema de -: se ignora"},
      {"a broken outer seal", core::chat_message_envelope(broken), core::group_topic(kGroup),
       "info [GOSSIP] mensaje " + outgoing.sealed.id.substr(0, 8) +
           " en g-swarm-: no entra (sello de fuera que no cuadra con su cabecera o su sobre)"},
      {"an empty envelope", envelope(8, {}, {}), core::group_topic(kGroup), "info Envelope decoded, type: 8"},
      {"an unknown kind", envelope(22, {}, {}), core::group_topic(kGroup), "debug Unhandled envelope type: 22"},
      {"an unsealed group card", envelope(7, {}, {}), core::group_topic(kGroup),
       "debug [GRUPO] ficha de grupo sin sellar ignorada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so a line logged by an earlier case cannot satisfy this one.
    p2p::testing::LogCapture lines;
    deliver(c.data, c.topic);
    EXPECT_EQ(stored_messages(), 0);
    EXPECT_TRUE(events->events().empty());
    bool found = false;
    // The match is on the start of the line, level included, because the decoding errors go on
    // with a reason after the colon.
    for (const auto& line : lines.lines()) found = found || line.starts_with(c.line);
    EXPECT_TRUE(found) << c.line;
  }
}

TEST_F(ChatMessageIntake, AnIdOfAnotherSenderIsIgnored) {
  const auto first = author_message("hola");
  share_key();
  deliver(first.envelope);
  // Another member of the group publishes under the same id.
  const p2p::Keypair other = core::testing::keypair_from_seed(7);
  corvetail::testing::TempFolder other_folder;
  auto other_store = testing::open_test_store(other_folder, core::testing::peer_id_of(other));
  // The second member gets the same group key and version, so its message is properly sealed and
  // the reused id is the one thing wrong with it.
  auto key = core::get_group_key(*author_store, kGroup);
  ASSERT_TRUE(core::upsert_group_key(*other_store, kGroup, (*key)->key_hex, (*key)->key_version));
  core::ChatMessage draft = core::compose_text_message({kGroup, "otro", ""}, core::testing::peer_id_of(other), "Eva", now);
  // The id has to be replaced before sealing, so that the seal is made over the reused id.
  draft.id = first.sealed.id;
  auto outgoing = core::seal_for_group(*other_store, other, draft, {});
  ASSERT_TRUE(outgoing);
  deliver(outgoing->envelope);
  EXPECT_EQ(events->payloads("new-message").size(), 1u);
  // Either wording is accepted, but the two together must appear exactly once.
  EXPECT_EQ(log.lines_with("con el id de otro remitente: se ignora").size() +
                log.lines_with("no entra (id ya usado por otro remitente)").size(),
            1u);
}

// A message whose storing fails is neither shown nor followed up, and may arrive again.
TEST_F(ChatMessageIntake, AMessageThatCannotBeStoredIsNotShownAndCanArriveAgain) {
  const auto outgoing = author_message("hola");
  share_key();
  {
    // The trigger makes each insert into messages fail while the rest of the store keeps working.
    // The writer lives in its own block so that it is released before deliver, which has to write
    // to the same store.
    auto writer = context.store->lock_writer();
    ASSERT_TRUE(writer->exec("CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
  }
  deliver(outgoing.envelope);
  EXPECT_TRUE(events->events().empty());
  EXPECT_EQ(context.media_wishes->size(), 0u);
  EXPECT_EQ(log.lines_with("no se pudo guardar").size(), 1u);
  {
    auto writer = context.store->lock_writer();
    ASSERT_TRUE(writer->exec("DROP TRIGGER refuse"));
  }
  // The same envelope must enter now: a failed store may not leave the id marked as already
  // received, or the message would be lost for good.
  deliver(outgoing.envelope);
  EXPECT_EQ(events->payloads("new-message").size(), 1u);
  EXPECT_EQ(stored_messages(), 1);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
