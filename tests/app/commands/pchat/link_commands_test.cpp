// The link commands as the interface calls them: answers, sentences, what they store and the
// events they emit.
#include "app/commands/pchat/link_commands.hpp"

#include "core/crypto/pchat_link.hpp"
#include "core/store/account_foreign.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "tests/core/records/pchat_samples.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/base64url.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/commands/pchat/link_command_fixture.hpp"

namespace corvetail::app {
namespace {

class LinkCommandsTest : public testing::PchatLinkCommandTest {
 protected:
  void add_chat(const std::string& chat_id) {
    core::DirectChatRow chat;
    chat.chat_id = chat_id;
    chat.peer = p2p::PeerId::random().to_bytes();
    chat.name = "Ana";
    chat.state = 2;
    ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  }
};

// No relays are set here, so the inbox cannot be published. The link is made all the same, and a
// log line is what tells of it.
TEST_F(LinkCommandsTest, AnOwnLinkIsMadeEvenWhenNoNodeTakesTheInbox) {
  p2p::testing::LogCapture log;
  pchat_env->now = 1'700'000'000;
  // Spaces around the kind are ignored, but its case is not: "Single" is refused further down.
  const auto single = answer_json(pchat_my_link, {{"kind", " single "}});
  EXPECT_EQ(single["kind"], "single");
  EXPECT_EQ(single["created_at"], 1'700'000'000);
  // Seven days after creation: 1,700,000,000 + 7 × 86,400 = 1,700,604,800.
  EXPECT_EQ(single["expires_at"], 1'700'604'800);
  EXPECT_EQ(single["used"], false);
  const auto link = core::parse_link_v1(single["url"].get<std::string>());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->name, env.state.account->display_name());
  EXPECT_EQ(log.lines_with("[PCHAT] el enlace se crea sin haber publicado el buzón: ").size(), 1u);
  EXPECT_EQ(call(pchat_my_link, {{"kind", "Single"}}).error(), "La clase de enlace no es válida.");

  const auto permanent = answer_json(pchat_my_link, {{"kind", "permanent"}});
  // The list repeats the very objects pchat_my_link answered, field by field. The link made last
  // comes first, although the clock did not move between the two.
  EXPECT_EQ(answer_json(pchat_list_my_links), nlohmann::json::array({permanent, single}));
}

TEST_F(LinkCommandsTest, TheDeliveryRecordGoesOutFirstOnlyWhenItIsDue) {
  // Counts over all the calls made so far, so a total that stays at 1 means no further record was
  // sent.
  const auto delivery_puts = [&] {
    std::size_t puts = 0;
    for (const auto& [node, request] : nodes.calls) puts += request.method == pchat::NodeMethod::Put && request.path.ends_with("/delivery");
    return puts;
  };
  pchat_env->relays = {"http://a"};
  // The answers are used in order: first the node's status, which offers an inbox, then the 201
  // for the stored record.
  nodes.answer("http://a", 200, R"({"inbox":true,"status":"ok"})");
  nodes.answer("http://a", 201);
  const auto link = answer_json(pchat_my_link, {{"kind", "single"}});
  EXPECT_EQ(delivery_puts(), 1u);
  const auto parsed = core::parse_link_v1(link["url"].get<std::string>());
  ASSERT_TRUE(parsed);
  // The link carries the address as raw bytes and the service keeps it as base64url text, hence
  // the encoding before comparing.
  EXPECT_EQ(base64url_encode(parsed->inbox_addr), service().current_inbox_keys()->inbox.address)
      << "the link names the inbox just published";

  // No more answers are scripted for the node, and the link is still made because the record is
  // not due again.
  pchat_env->now += 60;
  answer_json(pchat_my_link, {{"kind", "permanent"}});
  EXPECT_EQ(delivery_puts(), 1u) << "published a minute ago: not again";
}

TEST_F(LinkCommandsTest, RevokingALinkKeepsTheRequestsItBrought) {
  const auto url = answer_json(pchat_my_link, {{"kind", "permanent"}})["url"].get<std::string>();
  // The requests below carry this token, which is how they count as brought by the link.
  const Bytes token = core::parse_link_v1(url)->token;
  for (std::uint8_t who : {1, 2}) {
    core::ChatRequestRow request;
    // A chat id of 32 equal digits: who = 1 gives '1' repeated, who = 2 gives '2' repeated.
    request.chat_id = std::string(32, static_cast<char>('0' + who));
    request.requester_peer = core::pchat_samples::peer_of(core::pchat_samples::keypair(who));
    request.via = 2;
    request.via_token = token;
    ASSERT_TRUE(core::upsert_chat_request(*store, request).value());
  }
  EXPECT_EQ(*call(pchat_revoke_link, {{"urlOrToken", url}}), "null");
  EXPECT_TRUE(events->taken().empty()) << "the request list did not change";
  EXPECT_EQ(core::list_chat_requests(*store, 0)->size(), 2u) << "both wait to be answered";
  // Revoking again is answered as a success, while a text that matches no link gets a sentence.
  EXPECT_EQ(*call(pchat_revoke_link, {{"urlOrToken", url}}), "null");
  EXPECT_EQ(answer_json(pchat_list_my_links), nlohmann::json::array());
  EXPECT_EQ(call(pchat_revoke_link, {{"urlOrToken", "abc"}}).error(), "No encuentro ese enlace.");
}

TEST_F(LinkCommandsTest, RenewingTheInboxSaysHowItEndedAndClaimsTheEpochForThisAccount) {
  p2p::testing::LogCapture log;
  // Without relays the renewal is refused, unlike making a link, which goes ahead without a node.
  EXPECT_EQ(call(pchat_renew_inbox).error(), "No hay nodos disponibles para renovar tu buzón. Inténtalo en unos minutos.");

  // The epoch came with the store from another account on this machine.
  ASSERT_TRUE(core::set_config(*store, "acct:account", "otra"));
  ASSERT_TRUE(core::set_config(*store, "pchat:epoch", "0"));
  // The store is marked as belonging to "otra", so the reset files the epoch it finds under that
  // account. The setting pchat:epoch is tracked there as set/inbox_epoch.
  ASSERT_TRUE(core::acct_reset(*store));
  ASSERT_TRUE(core::get_foreign_account(*store, "set/inbox_epoch").value());
  pchat_env->relays = {"http://a"};
  // The order of these four answers follows the steps of the renewal; swapping them would give a
  // step the answer meant for another.
  nodes.answer("http://a", 200, R"({"inbox":true,"status":"ok"})");
  nodes.answer("http://a", 201);                    // the new epoch's record
  nodes.answer("http://a", 200, R"({"items":[]})");  // the old inbox, empty
  nodes.answer("http://a", 200);                    // its placeholder
  EXPECT_EQ(*call(pchat_renew_inbox), "null");
  // The epoch goes from 0 to 1. No links are revoked because this test made none.
  EXPECT_EQ(log.lines_with("[PCHAT] bandeja renovada: época 1, 0 enlaces revocados, limpieza completa").size(), 1u);
  EXPECT_EQ(setting("pchat:epoch"), "1");
  EXPECT_FALSE(core::get_foreign_account(*store, "set/inbox_epoch").value()) << "the renewal claims it";
}

TEST_F(LinkCommandsTest, ReadingALinkNeverFailsAndPutsTheUsersOwnFirst) {
  const auto own = answer_json(pchat_my_link, {{"kind", "single"}})["url"].get<std::string>();
  // Signed by another key but naming the user's own inbox. It still reads as valid below, so
  // sharing the inbox address is not enough for a link to count as "self".
  const auto theirs = core::sign_link_v1(
      core::pchat_samples::keypair(3),
      core::LinkInbox{service().current_inbox_keys()->inbox.address, 0, 0, service().current_inbox_keys()->kem.public_key()},
      core::LinkTerms{"Bea", Bytes(16, 1), 1, static_cast<std::uint64_t>(pchat_env->now + 60)});
  ASSERT_TRUE(theirs);
  const auto their_url = core::format_chat_link(*theirs);
  struct Case {
    std::string url;
    std::int64_t now_offset;
    bool valid;
    std::string reason;
  };
  // The user's own link stays "self" at 700,000 seconds, past its life of 604,800: ownership is
  // reported ahead of expiry. Their link lasts 60 seconds and is valid at 59 but expired at
  // exactly 60.
  const std::vector<Case> cases = {
      {own, 0, false, "self"},
      {own, 700'000, false, "self"},
      {their_url, 59, true, ""},
      {their_url, 60, false, "expired"},
      {"corvetail://chat/AAAA", 0, false, "bad_format"},
      {"", 0, false, "bad_format"},
  };
  const auto start = pchat_env->now;
  for (const auto& c : cases) {
    // Set from the start time, so the offsets of earlier cases do not add up.
    pchat_env->now = start + c.now_offset;
    // answer_json expects a success, so even an empty text must be answered with a preview and not
    // with a failure.
    const auto preview = answer_json(pchat_parse_link, {{"url", c.url}});
    EXPECT_EQ(preview["valid"], c.valid) << c.url << " +" << c.now_offset;
    EXPECT_EQ(preview["reason"], c.reason) << c.url << " +" << c.now_offset;
  }
  // The last cases may leave any offset behind; the name is read at a time when the link is valid.
  pchat_env->now = start;
  EXPECT_EQ(answer_json(pchat_parse_link, {{"url", their_url}})["name"], "Bea");
}

TEST_F(LinkCommandsTest, TheQrCodeOfATextOrItsSentence) {
  const auto qr = answer_json(pchat_qr_svg, {{"text", "abc"}});
  // 21 modules a side is the smallest QR code, enough for three letters.
  EXPECT_EQ(qr["size"], 21);
  // The path draws a dark module as a unit square, and the top left one is dark because a finder
  // pattern starts there.
  EXPECT_TRUE(qr["path"].get<std::string>().starts_with("M0 0h1v1h-1z"));
  EXPECT_EQ(call(pchat_qr_svg, {{"text", " "}}).error(), "No hay nada que convertir en un código QR.");
}

TEST_F(LinkCommandsTest, VerifyingAChatStoresTheMarkAndTellsTheChatList) {
  const std::string chat_id(32, 'b');
  add_chat(chat_id);
  EXPECT_EQ(answer_json(pchat_safety_number, {{"chatId", chat_id}})["verified"], false);
  EXPECT_EQ(*call(pchat_set_verified, {{"chatId", chat_id}, {"verified", true}}), "null");
  // Taking the events also empties them, so the check at the end starts from here.
  EXPECT_EQ(events->taken(), (std::vector<std::string>{R"(pchat-changed "chats")"}));
  const auto number = answer_json(pchat_safety_number, {{"chatId", chat_id}});
  EXPECT_EQ(number["verified"], true);
  EXPECT_EQ(number["groups"].size(), 5u);
  EXPECT_EQ(*call(pchat_set_verified, {{"chatId", chat_id}, {"verified", false}}), "null");
  EXPECT_FALSE(core::get_direct_chat(*store, chat_id).value()->verified);

  EXPECT_EQ(call(pchat_set_verified, {{"chatId", "gone"}, {"verified", true}}).error(), "No encuentro ese chat.");
  EXPECT_EQ(call(pchat_safety_number, {{"chatId", "gone"}}).error(), "No encuentro ese chat.");
  // The one event left is from removing the mark; the two failed calls added none.
  EXPECT_EQ(events->taken(), (std::vector<std::string>{R"(pchat-changed "chats")"})) << "a failure emits nothing";
}

TEST_F(LinkCommandsTest, TheSwitchFollowsTheAccountAndTellsTheSettingsScreen) {
  // The setting came with the store from another account on this machine.
  ASSERT_TRUE(core::set_config(*store, "acct:account", "otra"));
  ASSERT_TRUE(core::set_config(*store, "pchat:allow_from_groups", "1"));
  ASSERT_TRUE(core::acct_reset(*store));
  ASSERT_TRUE(core::get_foreign_account(*store, "set/allow_from_groups").value());
  // The value held for the other account is still in force until the user changes it: the switch
  // reads true.
  EXPECT_EQ(answer_json(pchat_get_settings), nlohmann::json::parse(R"({"allow_from_groups":true,"inbox_epoch":0,"nodes_with_inbox":0})"));
  EXPECT_EQ(*call(pchat_set_allow_from_groups, {{"allow", false}}), "null");
  EXPECT_EQ(events->taken(), (std::vector<std::string>{R"(pchat-changed "settings")"}));
  EXPECT_EQ(answer_json(pchat_get_settings)["allow_from_groups"], false);
  EXPECT_EQ(setting("pchat:allow_from_groups"), "0");
  EXPECT_FALSE(core::get_foreign_account(*store, "set/allow_from_groups").value()) << "the user's gesture claims it";
  // The text "no" is not taken as false; the argument has to be a boolean.
  EXPECT_FALSE(call(pchat_set_allow_from_groups, {{"allow", "no"}})) << "a mistyped argument is refused";
}

TEST_F(LinkCommandsTest, AskingThroughALinkAnswersItsStatusRecordOrTheLinksSentence) {
  pchat_env->now = 1'700'000'000;
  const auto own = answer_json(pchat_my_link, {{"kind", "permanent"}});
  // An own link is a normal answer with a reason, not a failure.
  EXPECT_EQ(answer_json(pchat_request_from_link, {{"url", own["url"]}}),
            nlohmann::json::parse(R"({"status":"unavailable","chat_id":"","reason":"self"})"));

  const std::string inbox = base64url_encode(Bytes(24, 0x24));
  const Bytes kem_pk(1216, 0x88);
  // The last term is 0 where the earlier test put an expiry time, and this link is not treated as
  // expired: the request gets as far as looking for nodes.
  auto theirs = core::sign_link_v1(core::pchat_samples::keypair(0x3c), core::LinkInbox{inbox, 1, 1, kem_pk},
                                   core::LinkTerms{"Beto", Bytes(16, 0xab), 2, 0});
  ASSERT_TRUE(theirs);
  EXPECT_EQ(answer_json(pchat_request_from_link, {{"url", core::format_chat_link(*theirs)}}),
            nlohmann::json::parse(R"({"status":"unavailable","chat_id":"","reason":"no_inbox_nodes"})"))
      << "no node offers an inbox";
  // A malformed link fails here with a sentence, whereas pchat_parse_link answers it with
  // "bad_format".
  EXPECT_EQ(call(pchat_request_from_link, {{"url", "corvetail://chat/x"}}).error(), "Este enlace no es válido.");
}

}  // namespace
}  // namespace corvetail::app
