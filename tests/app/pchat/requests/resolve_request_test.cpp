/*
 * Follows a received chat request from the moment the user accepts it, or asks the same person for
 * a chat, to what remains afterwards. Accepting settles three questions in turn: whether a chat
 * with this id or person is there already, whether the link it came through still allows it, and
 * whether its stored data is whole. Success opens or keeps one chat, scrubs the request, queues a
 * notice if the reply inbox is known and asks the nodes to delete the request's items. Resolving
 * looks at the store first and accepts a pending request instead of letting a second one go out.
 * The roads from the fixture record those outgoing calls and decide whether they end.
 */
#include "app/pchat/requests/resolve_request.hpp"

#include <nlohmann/json.hpp>

#include "app/pchat/requests/resolve_accept_notice.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/messaging/group_send.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_outbox.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/app/pchat/requests/resolve_fixture.hpp"

namespace corvetail::app::pchat {
namespace {

using testing::fresh_peer_bytes;

/// The requester's inbox keys: the notice must open with them.
struct Requester {
  core::PchatSecret secret = core::pchat_identity_secret(p2p::Keypair::generate_ed25519());
  core::InboxKemKeys kem = core::derive_inbox_kem_keys(secret, 0);
  Bytes inbox_addr = Bytes(24, 0x5a);
  // The stored form of a reply inbox is two hex halves with a colon between them: 48 digits for
  // the 24-byte address and 2,432 for the 1,216-byte key.
  std::string reply_text() const {
    return hex_encode(inbox_addr) + ":" + hex_encode(kem.public_key());
  }
};

// Its `accept` runs the whole operation in one poll, which works while the roads end at once; the
// timing test drives the task by hand instead.
struct AcceptTest : testing::ResolveFixture {
  tl::expected<AcceptOutcome, std::string> accept(core::ChatRequestRow row, LinkRule rule = LinkRule::MustHold) {
    return run(accept_chat_request(service.service, std::move(row), roads(), rule));
  }
  void link(const Bytes& token, std::int64_t kind, bool used = false) {
    core::ChatLinkRow row;
    row.token = token;
    row.kind = kind;
    row.used = used;
    ASSERT_TRUE(core::insert_chat_link(store(), row));
  }
  // A request that came by link: via 2, with a token in place of the group fields that `request`
  // fills in.
  core::ChatRequestRow link_request(char c, const Bytes& token) {
    auto row = request(c, fresh_peer_bytes());
    row.via = 2;
    row.via_group_id.clear();
    row.via_group_name.clear();
    row.via_token = token;
    return row;
  }
};

TEST_F(AcceptTest, ReplyTargetsReadOnlyWhenBothHalvesHaveTheirSize) {
  const std::string addr = hex_encode(Bytes(24, 1));
  const std::string key = hex_encode(Bytes(1216, 2));
  // One sound value, then one fault at a time: an odd number of digits, each half one byte short,
  // digits that are not hex, and no colon. The key case with "zz" keeps the right length, so it
  // fails on its digits alone.
  const std::pair<std::string, bool> cases[] = {
      {addr + ":" + key, true},
      {addr + "0:" + key, false},                        // odd half
      {hex_encode(Bytes(23, 1)) + ":" + key, false},     // 23-byte address
      {addr + ":" + hex_encode(Bytes(1215, 2)), false},  // 1215-byte key
      {addr + ":" + key.substr(0, key.size() - 2) + "zz", false},
      {addr + key, false},
  };
  for (const auto& [stored, reads] : cases) {
    set("pchat:reply:x", stored);
    EXPECT_EQ(load_reply_target(*service.service, "x").has_value(), reads) << stored.substr(0, 60);
  }
  EXPECT_FALSE(load_reply_target(*service.service, "absent"));
}

TEST_F(AcceptTest, AcceptingOpensTheChatSendsANoticeTheRequesterOpensAndScrubsTheRequest) {
  Requester requester;
  auto row = request('a', fresh_peer_bytes());
  row.key_version = 0;
  file(row);
  set("pchat:reply:" + row.chat_id, requester.reply_text());
  service.env->display_name = "\x01\x02";

  auto accepted = accept(row);
  ASSERT_TRUE(accepted) << accepted.error();
  const auto& chat = std::get<core::DirectChatRow>(*accepted);
  EXPECT_EQ(chat.state, 2);
  EXPECT_FALSE(chat.created_by_me);
  EXPECT_EQ(chat.key_version, 1u);  // a stored 0 is taken as 1
  EXPECT_EQ(chat.peer_pseudo, row.requester_pseudo);
  // Sixty-four '3' digits are the request's 32 key bytes of 0x33: the chat takes over the key the
  // requester made.
  EXPECT_EQ(core::get_group_key(store(), row.chat_id).value()->key_hex, std::string(64, '3'));

  const auto stored = core::get_chat_request(store(), row.chat_id).value();
  EXPECT_EQ(stored->status, 1);
  EXPECT_TRUE(stored->chat_key.empty());
  EXPECT_FALSE(setting("pchat:reply:" + row.chat_id));
  // One call with one list: all items of an acceptance go to the nodes together.
  EXPECT_EQ(deleted, std::vector<std::vector<std::string>>{{row.node_items}});
  EXPECT_EQ(passes, 1);
  // Just the last two events are compared, because opening the chat may tell the interface other
  // things first.
  const std::vector<std::string> told = events();
  const std::vector<std::string> tail(told.end() - 2, told.end());
  EXPECT_EQ(tail, (std::vector<std::string>{R"(pchat-changed "chats")", R"(pchat-changed "requests")"}));

  const auto queued = core::list_due_pchat_outbox(store(), service.env->now, 10).value();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].kind, 1);
  EXPECT_EQ(queued[0].addr, base64url_encode(requester.inbox_addr));
  // Opened with the requester's own secret key, so this fails if the notice was sealed for
  // anything but the stored reply inbox.
  auto opened = core::open_inbox_item(requester.kem.secret_key, queued[0].blob);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->kind, core::InboxItemKind::Accept);
  auto notice = core::verify_chat_accept(opened->record);
  ASSERT_TRUE(notice);
  EXPECT_EQ(hex_encode(notice->chat_id), row.chat_id);
  // The requester must learn the very pseudonym that the new chat uses on this side.
  EXPECT_EQ(notice->accepter_pseudo, chat.my_pseudo);
  EXPECT_EQ(notice->accepter_name, "");  // only control characters: nothing left
  EXPECT_EQ(notice->key_version, 1u);
}

TEST_F(AcceptTest, WithoutAReplyTargetTheChatIsOpenedAndNoNoticeQueued) {
  // Each half is one byte long, so no reply target can be read from it. The chat opens all the
  // same, no outbox pass is started, and the useless setting is still cleared.
  auto row = request('b', fresh_peer_bytes());
  file(row);
  set("pchat:reply:" + row.chat_id, "00:00");
  ASSERT_TRUE(accept(row));
  EXPECT_EQ(core::count_pchat_outbox(store()).value(), 0u);
  EXPECT_EQ(passes, 0);
  EXPECT_FALSE(setting("pchat:reply:" + row.chat_id));
}

TEST_F(AcceptTest, OneTimeLinksAreUsedUpAndTheirOtherRequestsGoPermanentOnesStay) {
  const Bytes single(16, 0x01);
  const Bytes permanent(16, 0x02);
  // Kind 1 is used up by its first acceptance, kind 2 is not.
  link(single, 1);
  link(permanent, 2);
  auto first = link_request('a', single);
  auto sibling = link_request('b', single);
  auto lasting = link_request('c', permanent);
  auto lasting_sibling = link_request('d', permanent);
  for (const auto& row : {first, sibling, lasting, lasting_sibling}) file(row);

  ASSERT_TRUE(std::holds_alternative<core::DirectChatRow>(accept(first).value()));
  EXPECT_TRUE(core::get_chat_link(store(), single).value()->used);
  EXPECT_FALSE(core::get_chat_request(store(), sibling.chat_id).value());
  // The accepted request's items come first, then those of the sibling that can no longer be
  // accepted.
  EXPECT_EQ(deleted.back(), (std::vector<std::string>{first.node_items, sibling.node_items}));

  ASSERT_TRUE(std::holds_alternative<core::DirectChatRow>(accept(lasting).value()));
  EXPECT_FALSE(core::get_chat_link(store(), permanent).value()->used);
  // Still pending: accepting one request through a permanent link leaves the others to be answered
  // one by one.
  EXPECT_EQ(core::get_chat_request(store(), lasting_sibling.chat_id).value()->status, 0);
  EXPECT_EQ(deleted.back(), std::vector<std::string>{lasting.node_items});
}

TEST_F(AcceptTest, ARequestThroughAUsedUpLinkIsDiscardedWithItsItems) {
  struct Case {
    const char* what;
    std::int64_t kind;
    bool used;
    bool revoked;
    std::int64_t expires_at;
  };
  // Being used decides even when the link is revoked as well. A link whose end equals the present
  // second has already expired.
  const Case cases[] = {
      {"one-time link used", 1, true, false, 0},
      {"one-time link used and revoked", 1, true, true, 0},
      {"expired this second", 2, false, false, 1'700'000'000},
  };
  char c = 'a';
  for (const Case& cs : cases) {
    // The digit serves as both token byte and chat id, so every round has its own link and request
    // in the shared store.
    const Bytes token(16, static_cast<std::uint8_t>(c));
    core::ChatLinkRow row{token, 0, cs.kind, 0, cs.expires_at, cs.used, cs.revoked};
    ASSERT_TRUE(core::insert_chat_link(store(), row));
    auto req = link_request(c++, token);
    file(req);
    set("pchat:reply:" + req.chat_id, "00:00");
    service.env->events.clear();
    auto outcome = accept(req);
    ASSERT_TRUE(outcome) << cs.what;
    // A used-up link is a result of its own, not an error, so the caller can tell it from a failed
    // operation.
    EXPECT_TRUE(std::holds_alternative<LinkUsedUp>(*outcome)) << cs.what;
    EXPECT_FALSE(core::get_chat_request(store(), req.chat_id).value()) << cs.what;
    EXPECT_FALSE(setting("pchat:reply:" + req.chat_id)) << cs.what;
    EXPECT_EQ(deleted.back(), std::vector<std::string>{req.node_items}) << cs.what;
    EXPECT_EQ(events(), std::vector<std::string>{R"(pchat-changed "requests")"}) << cs.what;
    // Refusal must come before the chat is opened; a chat left here would outlive the request it
    // was made for.
    EXPECT_FALSE(core::get_direct_chat(store(), req.chat_id).value()) << cs.what;
  }
}

// A revocation keeps new requests out; one that came while the link held is still answered. A
// request that crossed the user's own to that person needs no link that holds at all.
TEST_F(AcceptTest, ARevokedLinkStillTakesItsRequestAndACrossingOneNeedsNone) {
  struct Case {
    const char* what;
    std::int64_t kind;
    bool used;
    bool revoked;
    LinkRule rule;
    bool used_after;
  };
  // Revoked differs from used: a revoked link that was not used still answers the request it
  // brought in. With the rule waived even a used link does no harm, but an unused one-time link is
  // still marked used by the acceptance.
  const Case cases[] = {
      {"one-time link revoked unused", 1, false, true, LinkRule::MustHold, true},
      {"permanent link revoked", 2, false, true, LinkRule::MustHold, false},
      {"one-time link used, the request crossing", 1, true, false, LinkRule::Waived, true},
      {"one-time link still unused, the request crossing", 1, false, false, LinkRule::Waived, true},
  };
  // Starting at '5' gives the digits 5 to 8, all valid in a hex chat id.
  char c = '5';
  for (const Case& cs : cases) {
    const Bytes token(16, static_cast<std::uint8_t>(c));
    core::ChatLinkRow row{token, 0, cs.kind, 0, 0, cs.used, cs.revoked};
    ASSERT_TRUE(core::insert_chat_link(store(), row));
    auto req = link_request(c++, token);
    file(req);
    auto outcome = accept(req, cs.rule);
    ASSERT_TRUE(outcome) << cs.what << ": " << outcome.error();
    EXPECT_TRUE(std::holds_alternative<core::DirectChatRow>(*outcome)) << cs.what;
    EXPECT_EQ(core::get_chat_request(store(), req.chat_id).value()->status, 1) << cs.what;
    EXPECT_EQ(core::get_chat_link(store(), token).value()->used, cs.used_after) << cs.what;
  }
}

TEST_F(AcceptTest, AChatThatExistsIsAcceptedWithoutLookingAtItsLink) {
  const Bytes token(16, 0x09);
  // The link is already used, so a link check made before the look for the chat would discard this
  // request.
  link(token, 1, true);
  auto req = link_request('e', token);
  file(req);
  core::DirectChatRow existing;
  existing.chat_id = req.chat_id;
  existing.peer = req.requester_peer;
  existing.name = "Beto";
  existing.state = 2;
  ASSERT_TRUE(core::insert_direct_chat(store(), existing));
  auto outcome = accept(req);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<core::DirectChatRow>(*outcome));
  EXPECT_EQ(core::get_chat_request(store(), req.chat_id).value()->status, 1);
}

// A crossing request cut short before it was accepted waits on the list beside the user's own
// chat with that person, which still waits for its answer. Accepted by hand, it leaves one chat
// with the person, as settling it at once does: the waiting chat (the larger id) gives way,
// handing over what the user wrote in it.
TEST_F(AcceptTest, ARequestAcceptedByHandBesideTheUsersWaitingChatLeavesOneChatWithThePerson) {
  struct Case {
    const char* what;
    char request_digit;
    std::uint8_t waiting_byte;
    bool opened_before;
  };
  // The waiting chat has the larger id in both rounds: "ff…" against "aa…", then "ee…" against
  // "bb…". The second round has the request's own chat open already, as after a stop halfway, and
  // must end in the same place.
  const Case cases[] = {
      {"cut between filing and accepting", 'a', 0xff, false},
      {"cut once the request's chat was open", 'b', 0xee, true},
  };
  for (const Case& cs : cases) {
    const Bytes peer = fresh_peer_bytes();
    NewDirectChat waiting;
    waiting.peer = peer;
    waiting.name = "Beto";
    waiting.chat_id.fill(cs.waiting_byte);
    waiting.chat_key.fill(0x71);
    waiting.state = core::kDirectChatWaiting;
    waiting.created_by_me = true;
    const std::string waiting_id = ensure_chat_record(*service.service, waiting).value().chat_id;
    // A message written while waiting, five seconds old, is sealed into the waiting chat so that
    // there is something to hand over.
    const auto message = core::compose_text_message({waiting_id, "hola", ""}, service.env->host_own_peer_id(), "Ana",
                                                    service.env->now - 5);
    ASSERT_TRUE(core::seal_for_group(store(), service.env->identity, message, {}));
    auto row = request(cs.request_digit, peer);
    file(row);
    if (cs.opened_before) {
      NewDirectChat opened;
      opened.peer = peer;
      opened.name = "Beto";
      // Turns the digit into a byte: 'b' becomes "bb" and then 0xbb, and sixteen of those give the
      // chat id that `request('b', …)` has.
      opened.chat_id.fill(static_cast<std::uint8_t>(std::stoi(std::string(2, cs.request_digit), nullptr, 16)));
      opened.chat_key.fill(0x33);
      opened.state = core::kDirectChatActive;
      ASSERT_TRUE(ensure_chat_record(*service.service, opened)) << cs.what;
    }
    // Forget what the preparation sent, so that the count below holds only what the acceptance
    // sends.
    service.env->sent_messages.clear();

    auto accepted = accept(row);
    ASSERT_TRUE(accepted) << cs.what << ": " << accepted.error();
    std::vector<std::string> with_them;
    const auto chats = core::list_direct_chats(store()).value();
    for (const auto& chat : chats) {
      if (chat.peer == peer) with_them.push_back(chat.chat_id);
    }
    // The waiting chat's row must be gone, not merely closed, since every chat with this person is
    // listed.
    EXPECT_EQ(with_them, std::vector<std::string>{row.chat_id}) << cs.what;
    const auto moved = core::list_messages_after(store(), row.chat_id, 0, 10, core::MessagesAfter::All).value();
    ASSERT_EQ(moved.size(), 1u) << cs.what;
    // The message keeps its id when it moves, so it is the same message in the new chat and not a
    // copy.
    EXPECT_EQ(moved[0].id, message.id) << cs.what;
    EXPECT_EQ(moved[0].text, "hola") << cs.what;
    // The requester never had the waiting chat, so the message also has to go out again under the
    // chat that stays.
    ASSERT_EQ(service.env->sent_messages.size(), 1u) << cs.what;
    EXPECT_EQ(service.env->sent_messages[0].chat_id, row.chat_id) << cs.what;
  }
}

// One chat with one person: a request filed here before a chat with its person came from the
// account's other device opens no second one when it is accepted by hand. The chat that stays
// (an active one, whatever its id, or the user's waiting one with the smaller id) is the answer;
// the request goes with its reply inbox and its copies on the nodes, without using its link;
// beside the waiting chat the user's request goes again where the request says they read, as
// for a request that crossed it, and beside an active chat nothing is sent.
TEST_F(AcceptTest, ARequestAcceptedByHandBesideAChatThatStaysOpensNoSecondChat) {
  struct Case {
    const char* what;
    std::uint8_t chat_byte;
    std::int64_t state;
    bool asked_again;
  };
  // The requests have the ids "aa…", "bb…" and "cc…". Against the first, the waiting chat 0x11
  // wins by its smaller id; 0x12 and 0xfe lie on either side of theirs and both win, because an
  // active chat stays whatever its id.
  const Case cases[] = {
      {"the user's waiting chat, smaller id", 0x11, core::kDirectChatWaiting, true},
      {"an active chat, smaller id", 0x12, core::kDirectChatActive, false},
      {"an active chat, larger id", 0xfe, core::kDirectChatActive, false},
  };
  char digit = 'a';
  for (const Case& cs : cases) {
    const Bytes token(16, static_cast<std::uint8_t>(digit));
    link(token, core::kChatLinkSingleUse);
    auto row = link_request(digit++, token);
    file(row);
    Requester requester;
    set("pchat:reply:" + row.chat_id, requester.reply_text());
    NewDirectChat chat;
    chat.peer = row.requester_peer;
    chat.name = "Beto";
    chat.chat_id.fill(cs.chat_byte);
    chat.chat_key.fill(0x71);
    chat.state = cs.state;
    chat.created_by_me = cs.state == core::kDirectChatWaiting;
    const std::string chat_id = ensure_chat_record(*service.service, chat).value().chat_id;
    // The user's own earlier request as stored when it was sent. Its address, bytes of 0x31, is
    // out of date on purpose: the request's reply inbox uses 0x5a, and the new copy must go there.
    const nlohmann::json info = {{"recipient_inbox_addr", hex_encode(Bytes(24, 0x31))},
                                 {"recipient_kem_pk", hex_encode(requester.kem.public_key())},
                                 {"via", 2},
                                 {"via_group_id", ""},
                                 {"via_proof", hex_encode(Bytes(16, 0x42))},
                                 {"via_group_name", ""},
                                 {"created_at", row.created_at - 10}};
    set("pchat:req:" + chat_id, info.dump());
    service.env->events.clear();
    deleted.clear();

    auto accepted = accept(row);
    ASSERT_TRUE(accepted) << cs.what << ": " << accepted.error();
    ASSERT_TRUE(std::holds_alternative<core::DirectChatRow>(*accepted)) << cs.what;
    // The caller gets the chat that stayed, not one with the id of the request it passed in.
    EXPECT_EQ(std::get<core::DirectChatRow>(*accepted).chat_id, chat_id) << cs.what;
    std::vector<std::string> with_them;
    const auto chats = core::list_direct_chats(store()).value();
    for (const auto& held : chats) {
      if (held.peer == row.requester_peer) with_them.push_back(held.chat_id);
    }
    EXPECT_EQ(with_them, std::vector<std::string>{chat_id}) << cs.what;
    EXPECT_EQ(core::get_direct_chat(store(), chat_id).value()->state, cs.state) << cs.what;
    EXPECT_FALSE(core::get_chat_request(store(), row.chat_id).value()) << cs.what;
    EXPECT_FALSE(setting("pchat:reply:" + row.chat_id)) << cs.what;
    EXPECT_EQ(deleted, std::vector<std::vector<std::string>>{{row.node_items}}) << cs.what;
    // No chat came out of the link, so a one-time link must remain usable.
    EXPECT_FALSE(core::get_chat_link(store(), token).value()->used) << cs.what;
    EXPECT_EQ(events(), std::vector<std::string>{R"(pchat-changed "requests")"}) << cs.what;

    // What went out: no accept notice; the user's request again, sealed for where they read.
    const auto queued = core::list_due_pchat_outbox(store(), service.env->now + 3600, 10).value();
    // Looks an hour ahead, so an item waiting for its next try would be found as well; beside an
    // active chat there must be none.
    ASSERT_EQ(queued.size(), cs.asked_again ? 1u : 0u) << cs.what;
    if (!cs.asked_again) continue;
    EXPECT_EQ(queued[0].addr, base64url_encode(requester.inbox_addr)) << cs.what;
    auto opened = core::open_inbox_item(requester.kem.secret_key, queued[0].blob);
    ASSERT_TRUE(opened) << cs.what;
    EXPECT_EQ(opened->kind, core::InboxItemKind::Request) << cs.what;
    auto again = core::verify_chat_request(opened->record);
    ASSERT_TRUE(again) << cs.what;
    // The request goes again under the waiting chat's id, which is how both sides come to the same
    // chat.
    EXPECT_EQ(hex_encode(again->chat_id), chat_id) << cs.what;
    // The store is shared by the rounds, so the item is removed before the next one counts the
    // outbox.
    ASSERT_TRUE(core::delete_pchat_outbox_item(store(), queued[0].id)) << cs.what;
  }
}

TEST_F(AcceptTest, ADamagedStoredRequestIsNotAccepted) {
  auto row = request('f', fresh_peer_bytes());
  // One byte short of a 32-byte key. The error is the general text meant for the user, and no chat
  // may be left half open.
  row.chat_key = Bytes(31, 1);
  auto outcome = accept(row);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "No se pudo completar la operación. Inténtalo de nuevo.");
  EXPECT_FALSE(core::get_direct_chat(store(), row.chat_id).value());
}

TEST_F(AcceptTest, TheNoticeWaitsThreeSecondsForItsPassAndTheDeletionFive) {
  Requester requester;
  auto row = request('a', fresh_peer_bytes());
  file(row);
  set("pchat:reply:" + row.chat_id, requester.reply_text());
  // Neither road ever ends now, so only the time limits can finish the task.
  pass_ends = false;
  deletion_ends = false;
  std::optional<tl::expected<AcceptOutcome, std::string>> outcome;
  // The values come in as parameters and not as captures: a coroutine keeps its parameters in its
  // own frame, while captures live in the lambda object, which is gone at the end of this
  // statement.
  auto task = [](AcceptTest* test, core::ChatRequestRow request,
                 std::optional<tl::expected<AcceptOutcome, std::string>>* out) -> p2p::Task<void> {
    *out = co_await accept_chat_request(test->service.service, std::move(request), test->roads());
  }(this, row, &outcome);
  app::testing::TaskDriver driver(service.timers, p2p::boxed(std::move(task)));
  // Not done at 4.9 s but done at 5.1 s. Waiting 3 s for the notice and then 5 s for the deletion
  // would take 8 s, so the two limits must run side by side.
  EXPECT_FALSE(driver.advance(std::chrono::milliseconds(4'900)));
  EXPECT_TRUE(driver.advance(std::chrono::milliseconds(200)));
  ASSERT_TRUE(outcome && *outcome);
  // The notice stays queued for the outbox loop.
  EXPECT_EQ(core::count_pchat_outbox(store()).value(), 1u);

  // The notice alone gives up at 3 s.
  set("pchat:reply:" + row.chat_id, requester.reply_text());
  // Sent again by itself, without a deletion beside it, to see the shorter limit: still waiting at
  // 2.9 s, done at 3.1 s.
  auto again = send_accept_notice(service.service, row.chat_id, std::get<core::DirectChatRow>(**outcome),
                                  load_reply_target(*service.service, row.chat_id), roads().outbox_pass);
  app::testing::TaskDriver notice(service.timers, p2p::boxed(std::move(again)));
  EXPECT_FALSE(notice.advance(std::chrono::milliseconds(2'900)));
  EXPECT_TRUE(notice.advance(std::chrono::milliseconds(200)));
  // The first notice and this one: giving up on a pass does not take the notice out of the outbox.
  EXPECT_EQ(core::count_pchat_outbox(store()).value(), 2u);
  EXPECT_FALSE(setting("pchat:reply:" + row.chat_id));
}

struct ResolveTest : testing::ResolveFixture {
  // The result has three forms: an error, an outcome that settles the matter, or `nullopt`, which
  // tells the caller to send a request of its own.
  tl::expected<std::optional<RequestOutcome>, std::string> resolve(const Bytes& peer) {
    return run(resolve_chat_request(service.service, peer, roads()));
  }
};

TEST_F(ResolveTest, WhatTheStoreAlreadySaysAboutAPerson) {
  const Bytes own = p2p::PeerId::from_public_key(service.env->identity.public_key()).to_bytes();
  EXPECT_EQ(resolve(own).value(), (RequestOutcome{"", RequestStatus::Unavailable, RequestReason::Self}));

  const Bytes blocked = fresh_peer_bytes();
  ASSERT_TRUE(core::block_peer(store(), blocked, "X", 1));
  EXPECT_EQ(resolve(blocked).value(), (RequestOutcome{"", RequestStatus::Unavailable, RequestReason::Blocked}));

  const Bytes with_chat = fresh_peer_bytes();
  core::DirectChatRow chat;
  chat.chat_id = "c-open";
  chat.peer = with_chat;
  chat.state = 1;
  ASSERT_TRUE(core::insert_direct_chat(store(), chat));
  // A chat still waiting for its answer counts as existing too, so asking twice does not send
  // twice.
  EXPECT_EQ(resolve(with_chat).value(), (RequestOutcome{"c-open", RequestStatus::Existing, RequestReason::None}));

  // A blocked chat is no chat here: with nothing pending, the caller sends its own request.
  const Bytes only_blocked_chat = fresh_peer_bytes();
  chat.chat_id = "c-blocked";
  chat.peer = only_blocked_chat;
  chat.state = 3;
  ASSERT_TRUE(core::insert_direct_chat(store(), chat));
  EXPECT_EQ(resolve(only_blocked_chat).value(), std::nullopt);
}

TEST_F(ResolveTest, TwoPeopleWhoAskEachOtherEndUpInTheFirstRequestsChat) {
  const Bytes beto = fresh_peer_bytes();
  auto first = request('a', beto);
  file(first);
  // The pending request is accepted on the spot instead of a second one crossing it, so both
  // people end up with the first request's chat id.
  EXPECT_EQ(resolve(beto).value(), (RequestOutcome{first.chat_id, RequestStatus::Existing, RequestReason::None}));
  EXPECT_EQ(core::get_direct_chat(store(), first.chat_id).value()->state, 2);
  EXPECT_EQ(core::get_chat_request(store(), first.chat_id).value()->status, 1);
  // From now on the chat answers.
  EXPECT_EQ(resolve(beto).value(), (RequestOutcome{first.chat_id, RequestStatus::Existing, RequestReason::None}));
}

TEST_F(ResolveTest, APendingRequestThroughAUsedLinkIsDiscardedAndTheCallerAsksAfresh) {
  const Bytes token(16, 0x07);
  // The link row in order: token, then kind 1 for one-time, an end of 0 for none, used, and not
  // revoked.
  core::ChatLinkRow used{token, 0, 1, 0, 0, true, false};
  ASSERT_TRUE(core::insert_chat_link(store(), used));
  const Bytes beto = fresh_peer_bytes();
  auto row = request('a', beto);
  row.via = 2;
  row.via_token = token;
  file(row);
  // The discarded link is not reported to this caller: it sees the same `nullopt` as for a person
  // with nothing pending, and the stale request is gone from the list.
  EXPECT_EQ(resolve(beto).value(), std::nullopt);
  EXPECT_FALSE(core::get_chat_request(store(), row.chat_id).value());
}

}  // namespace
}  // namespace corvetail::app::pchat
