// History pages of Ana's node as her other device, Beto (her partner in a private chat and an
// author in a group) and Carla (a stranger) receive them. Only the other device gets the chat,
// re-sealed: the outside reference of the message seal (node:crypto) opens its own rows under
// the chat key and Ana's pseudonym, and the device's own admission takes them in. It also gets
// the group's name, description, likes and reports; nobody else does.
#include <gtest/gtest.h>

#include "core/records/chat_message.hpp"
#include "core/history/history_page.hpp"
#include "core/history/recon_server.hpp"
#include "core/messaging/private_row_admission.hpp"
#include "core/recon/recon_engine.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/moderation_votes.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/crypto/inbox_crypto_reference.hpp"
#include "tests/core/crypto/private_row_fields.hpp"
#include "tests/core/messaging/private_chat_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

using testing::kPrivateChatId;
using testing::peer_id_of;
using testing::pseudonym_of;

constexpr AnswerCaps kSiblingCaps{2000, 4'194'304};

class PrivateChatPages : public testing::PrivateChatTest {
 protected:
  void SetUp() override {
    PrivateChatTest::SetUp();
    ChatMessage own = plain_row(ana, "m-1", "hola, Beto", "Ana");
    own.timestamp -= 1;
    ok(insert_message(store(), own));
    // Beto's row as Ana's node keeps it once opened: sealed body and opened text side by side.
    ChatMessage received = sealed_by(beto, "m-2", "hola, Ana");
    received.text = "hola, Ana";
    betos_seal = received.enc_body;
    ok(insert_message(store(), received));
    ChatMessage unsealed = plain_row(beto, "m-3", "sin sobre");
    unsealed.timestamp += 1;
    ok(insert_message(store(), unsealed));

    // The chat's own group row, as the chat's creation leaves it: only the chat check keeps the
    // chat from going out as a group.
    Group chat_group;
    chat_group.id = std::string(kPrivateChatId);
    ok(upsert_group(store(), chat_group));
    Group group;
    group.id = "grupo";
    group.name = "Grupo";
    group.description = "de los jueves";
    ok(upsert_group(store(), group));
    ChatMessage post = plain_row(beto, "g-1", "en el grupo");
    post.group_id = "grupo";
    ok(insert_message(store(), post));
    const std::string voter = p2p::PeerId::from_bytes(peer_id_of(beto))->to_base58();
    ok(add_like(store(), StoredLike{"like-1", "g-1", "grupo", voter, 1.0, 1500, Bytes(64, 1)}));
    ok(add_report(store(), StoredReport{"rep-1", "g-1", "grupo", voter, 1.0, "spam", 1600, Bytes(64, 2)}));
  }

  PreparedPage page(const RequesterAudience& audience, const p2p::PeerId& requester, std::string id,
                    std::uint64_t after = 0) {
    return ok(prepare_history_page(store(), requester, audience, {std::move(id), after}, kSiblingCaps, &ana));
  }
  p2p::PeerId peer_of(const p2p::Keypair& who) const { return *p2p::PeerId::from_bytes(peer_id_of(who)); }
  // The texts the outside reference of the message seal (node:crypto) opens from `rows` under the
  // chat key and each row's signer; a row it cannot open fails the test.
  std::vector<std::string> opened_texts(const std::vector<ChatMessage>& rows) const {
    std::vector<nlohmann::json> to_open;
    for (const ChatMessage& row : rows) {
      to_open.push_back({{"key", hex_encode(chat_key)}, {"chat_id", row.group_id}, {"message_id", row.id},
                         {"row", testing::public_fields(row)}, {"sealed", hex_encode(row.enc_body)},
                         {"signer", hex_encode(row.sender_peer_id)}});
    }
    std::vector<std::string> texts;
    for (const auto& opened : testing::inbox_crypto_reference("open-message", to_open)) {
      EXPECT_FALSE(opened.contains("error")) << opened.dump();
      if (opened.contains("error")) continue;
      EXPECT_EQ(opened.at("version").get<int>(), static_cast<int>(testing::kPrivateKeyVersion));
      auto body = decode_encrypted_body(*hex_decode(opened.at("body").get<std::string>()));
      EXPECT_TRUE(body);
      if (body) texts.push_back(body->text);
    }
    return texts;
  }
  RequesterAudience sibling() const { return {true, peer_of(ana)}; }
  const p2p::PeerId anas_laptop = p2p::PeerId::random();
  Bytes betos_seal;
};

TEST_F(PrivateChatPages, TheOtherDeviceGetsTheChatResealedAndTheOutsideReferenceOpensIt) {
  p2p::testing::LogCapture log;
  const auto served = page(sibling(), anas_laptop, std::string(kPrivateChatId));
  EXPECT_EQ(served.shape, "chat");
  EXPECT_EQ(served.response.total, 3u);
  EXPECT_TRUE(served.response.likes.empty() && served.response.key_events.empty() && served.response.name.empty());
  const auto rows = unpack_messages(served.response.messages);
  ASSERT_EQ(rows.size(), 2u) << "Beto's row without a sealed body is left out";
  EXPECT_EQ(log.lines_with("(chat al hermano: 1 propias vueltas a sellar, 1 omitidas)").size(), 1u);

  const ChatMessage& own = rows[0];
  EXPECT_EQ(own.id, "m-1");
  EXPECT_EQ(own.sender_peer_id, pseudonym_of(ana)) << "Ana's rows travel under her pseudonym";
  EXPECT_TRUE(own.text.empty() && own.sender_name.empty() && own.wire_sender.empty());
  const ChatMessage& theirs = rows[1];
  EXPECT_EQ(theirs.sender_peer_id, pseudonym_of(beto));
  EXPECT_TRUE(theirs.text.empty()) << "the opened text stays here";
  EXPECT_EQ(theirs.enc_body, betos_seal) << "the partner's rows go as they travelled";

  const char* texts[] = {"hola, Beto", "hola, Ana"};
  EXPECT_EQ(opened_texts(rows), (std::vector<std::string>{texts[0], texts[1]}));

  // The other device holds the same chat and key: its admission takes both rows in, opened.
  exec("DELETE FROM messages WHERE group_id = '" + std::string(kPrivateChatId) + "'");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    auto admitted = admit_message_row(store(), peer_id_of(ana), rows[i], InsertOrigin::OwnAccount);
    ASSERT_TRUE(admitted) << static_cast<int>(admitted.error());
    EXPECT_EQ(admitted->text, texts[i]);
  }
}

// The partner's program may lose what it took of the chat (killed before it stored a text, or cut
// off while this side went on writing). Its request proves it holds the chat's key, so it reads
// what it could have read on the chat's topic: the sealed rows as they travelled, under each
// side's pseudonym, Ana's own ones with the envelope her program kept when it sent them; nothing
// this side keeps of its own. A chat Ana blocked sends nothing more.
TEST_F(PrivateChatPages, APartnerProvingTheChatsKeyGetsItsSealedRowsAsTheyTravelled) {
  // Ana's row as her program keeps one it sent: opened, with the envelope it went in.
  const ChatMessage envelope = sealed_by(ana, "m-4", "¿vienes?");
  ChatMessage sent = plain_row(ana, "m-4", "¿vienes?", "Ana");
  sent.enc_body = envelope.enc_body;
  sent.seal = envelope.seal;
  sent.wire_sender = envelope.sender_peer_id;
  ok(insert_message(store(), sent));

  RequesterAudience partner;
  partner.member = true;
  partner.key_proven = true;
  partner.person = partner.asker = peer_of(beto);
  const auto served = page(partner, peer_of(beto), std::string(kPrivateChatId));
  EXPECT_EQ(served.shape, "cable");
  EXPECT_EQ(served.response.total, 4u);
  EXPECT_TRUE(served.response.keyed);
  EXPECT_TRUE(served.response.likes.empty() && served.response.reports.empty() && served.response.deletions.empty() &&
              served.response.key_events.empty() && served.response.name.empty());
  const auto rows = unpack_messages(served.response.messages);
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m-2", "m-4"})) << "rows without an envelope stay here";
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sender_peer_id, pseudonym_of(beto));
  EXPECT_EQ(rows[0].enc_body, betos_seal);
  EXPECT_EQ(rows[1].sender_peer_id, pseudonym_of(ana)) << "under her pseudonym, never her identity";
  EXPECT_EQ(rows[1].enc_body, envelope.enc_body);
  for (const auto& row : rows) {
    EXPECT_TRUE(row.text.empty() && row.sender_name.empty() && row.wire_sender.empty()) << row.id;
  }
  EXPECT_EQ(opened_texts(rows), (std::vector<std::string>{"hola, Ana", "¿vienes?"}));

  const auto later = page(partner, peer_of(beto), std::string(kPrivateChatId), 1'790'000'000);
  EXPECT_TRUE(unpack_messages(later.response.messages).empty()) << "a page starts after its second, as a group's";

  exec("UPDATE direct_chats SET state = " + std::to_string(kDirectChatBlocked));
  EXPECT_EQ(page(partner, peer_of(beto), std::string(kPrivateChatId)).response, HistorySyncResponse{})
      << "a blocked chat sends nothing more to the other side";
}

// A node that served the chat to anyone who cannot prove its key would confirm the chat to
// whoever holds the partner's peer id; one that served it to anyone who can would hand it to a
// second identity the key leaked to.
TEST_F(PrivateChatPages, NobodyButAnOwnDeviceHoldingTheChatGetsAnythingOfIt) {
  struct Case {
    const char* who;
    RequesterAudience audience;
    p2p::PeerId requester;
  };
  RequesterAudience key_holder;
  key_holder.member = key_holder.key_proven = true;
  key_holder.person = key_holder.asker = peer_of(carla);
  const Case cases[] = {
      {"partner without the key's proof", {}, peer_of(beto)},
      {"another identity proving the chat's key", key_holder, peer_of(carla)},
      {"stranger", {}, peer_of(carla)},
      {"member of another group", {false, std::nullopt, true}, peer_of(carla)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const auto served = page(c.audience, c.requester, std::string(kPrivateChatId));
    EXPECT_EQ(served.shape, "vacía");
    EXPECT_EQ(served.response, HistorySyncResponse{});
  }
  exec("UPDATE direct_chats SET my_pseudo = x''");
  EXPECT_EQ(page(sibling(), anas_laptop, std::string(kPrivateChatId)).response, HistorySyncResponse{})
      << "without its own pseudonym this node cannot seal for the chat";
  exec("DROP TABLE direct_chats");
  EXPECT_EQ(page(sibling(), anas_laptop, std::string(kPrivateChatId)).shape, "vacía")
      << "a store that cannot tell a chat from a group serves nothing";
}

TEST_F(PrivateChatPages, AnOwnDevicesGroupPageCarriesItsNameLikesAndReports) {
  const auto served = page(sibling(), anas_laptop, "grupo");
  EXPECT_EQ(served.shape, "abierta");
  EXPECT_EQ(served.response.name, "Grupo");
  EXPECT_EQ(served.response.description, "de los jueves");
  const auto likes = unpack_likes(served.response.likes);
  const auto reports = unpack_reports(served.response.reports);
  ASSERT_EQ(likes.size(), 1u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(likes[0], (ContentLike{"like-1", "g-1", "grupo", peer_id_of(beto), 1.0, 1500, Bytes(64, 1)}));
  EXPECT_EQ(reports[0], (ContentReport{"rep-1", "g-1", "grupo", peer_id_of(beto), 1.0, "spam", 1600, Bytes(64, 2)}));

  const auto later = page(sibling(), anas_laptop, "grupo", 1550);
  EXPECT_TRUE(later.response.likes.empty()) << "a like before the page's time is not sent again";
  EXPECT_EQ(unpack_reports(later.response.reports).size(), 1u);

  const auto author = page({}, peer_of(beto), "grupo");
  EXPECT_EQ(author.shape, "cable");
  EXPECT_TRUE(author.response.likes.empty() && author.response.reports.empty());
  EXPECT_TRUE(author.response.name.empty() && author.response.description.empty())
      << "whoever once wrote in the group does not read its name through a page";
}

// The devices' reconciliation serves the same forms: a round counts the rows the form would
// carry, a fetch brings them in that form.
TEST_F(PrivateChatPages, ReconciliationAnswersInTheFormOfTheAsker) {
  auto session = ReconSession::create(ReconKey{}, ReconLimits{}, false);
  ASSERT_TRUE(session);
  recon::Reconcile round;
  round.payload = *session->start_session({});
  recon::Fetch fetch;
  for (const char* id : {"m-1", "m-3", "g-1"}) {
    fetch.items.push_back(recon::Element{1'790'000'000, Bytes(id, id + std::string_view(id).size())});
  }
  struct Case {
    const char* name;
    RequesterAudience audience;
    std::string scope;
    std::string_view label;
    std::uint64_t keys;
    std::vector<std::string> fetched;
  };
  const Case cases[] = {
      {"own device, chat", sibling(), std::string(kPrivateChatId), "chat", 2, {"m-1"}},
      {"stranger, chat", {}, std::string(kPrivateChatId), "vacía", 0, {}},
      {"own device, group", sibling(), "grupo", "abierta", 1, {"g-1"}},
      {"stranger, group", {}, "grupo", "vacía", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto form = served_form(store(), c.scope, c.audience, &ana);
    EXPECT_EQ(served_form_label(form), c.label);
    const std::string scope = c.scope;
    ReconIdMemo recon_ids;
    auto counted = prepare_recon_answer(store(), anas_laptop, scope,
                                        recon::Request{{1, Bytes(scope.begin(), scope.end())}, round},
                                        kSiblingCaps, form, recon_ids);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->total, c.keys);
    auto brought = prepare_recon_answer(store(), anas_laptop, scope,
                                        recon::Request{{1, Bytes(scope.begin(), scope.end())}, fetch},
                                        kSiblingCaps, form, recon_ids);
    ASSERT_TRUE(brought);
    const auto* reply = std::get_if<recon::FetchReply>(&brought->response.outcome);
    ASSERT_NE(reply, nullptr);
    std::vector<std::string> ids;
    for (const auto& row : unpack_messages(reply->messages_data)) {
      ids.push_back(row.id);
      if (c.label == "chat") {
        EXPECT_EQ(row.sender_peer_id, pseudonym_of(ana)) << "re-sealed, not as stored";
      }
    }
    EXPECT_EQ(ids, c.fetched);
    EXPECT_EQ(reply->unavailable.size(), fetch.items.size() - c.fetched.size());
  }
}

}  // namespace
}  // namespace corvetail::core
