// One pass of the inbox poll against the inbox node's own keeping rules, on the hand-driven
// clock: what is filed, kept, skipped and deleted, where the read positions move, the events
// the interface gets, the expiry of old requests to the second, a request that crosses the
// user's own (accepted, or answered by the user's own again), that the to-delete list loses
// nothing when a poll and a command change it at once, and that neither a flood of junk nor a
// node that refuses every deletion keeps a request from being read within minutes.
#include "app/pchat/requests/inbox_poll.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "app/pchat/account/records/chat_records.hpp"
#include "app/pchat/requests/request_preview.hpp"
#include "app/pchat/requests/inbox_deletion.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/messaging/group_send.hpp"
#include "core/messaging/private_row_admission.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"
#include "tests/app/pchat/requests/in_process_inbox_node.hpp"
#include "tests/app/pchat/requests/inbox_items_fixture.hpp"
#include "tests/app/pchat/requests/their_side.hpp"
#include "tests/app/task_driver.hpp"
#include "p2p/util/base64url.hpp"
#include "tests/core/crypto/inbox_crypto_reference.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;
using app::testing::TaskDriver;

template <class T>
p2p::Task<void> keep_result(p2p::Task<T> task, std::optional<T>& out) {
  out = co_await std::move(task);
}

class InboxPollTest : public ::testing::Test, protected ServiceFixture {
 protected:
  InboxPollTest() {
    NodeTransport transport;
    transport.timers = timers;
    transport.http = [this](std::string node, NodeRequest request) -> p2p::BoxFuture<NodeCallResult> {
      if (request.method == NodeMethod::Post) posts.push_back(request);
      if (!inbox_nodes.contains(node)) {
        return p2p::ready_future<NodeCallResult>(tl::unexpected(NodeCallError{NodeCallError::Timeout{}}));
      }
      if (round_trip == p2p::Duration{}) return p2p::ready_future<NodeCallResult>(inbox_nodes.at(node)->answer(request));
      // The node answers once the request has reached it, half a round trip on, and the
      // answer comes back after the other half.
      std::shared_ptr<p2p::Sleep> there = timers->sleep(round_trip / 2);
      return p2p::make_future<NodeCallResult>(
          [this, node, request, there, back = std::shared_ptr<p2p::Sleep>(),
           answer = std::optional<NodeCallResult>()](p2p::Context& cx) mutable -> p2p::Poll<NodeCallResult> {
            if (!answer) {
              if (there->poll(cx).is_pending()) return p2p::pending;
              answer = inbox_nodes.at(node)->answer(request);
              back = timers->sleep(round_trip / 2);
            }
            if (back->poll(cx).is_pending()) return p2p::pending;
            return std::move(*answer);
          });
    };
    service = std::make_shared<PchatService>(env, std::move(transport), PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy});
  }

  InProcessInboxNode& node(const std::string& name, std::optional<core::KeepingLimits> limits = std::nullopt) {
    auto& slot = inbox_nodes[name];
    if (!slot) slot = std::make_unique<InProcessInboxNode>([this] { return env->now; }, timers, limits);
    if (std::find(env->relays.begin(), env->relays.end(), name) == env->relays.end()) env->relays.push_back(name);
    return *slot;
  }
  std::string address() { return service->current_inbox_keys()->inbox.address; }
  core::NodeItem item_of(const std::string& node, const std::string& id) { return {node, address(), id}; }

  template <class T>
  T run(p2p::Task<T> task) {
    std::optional<T> out;
    TaskDriver driver(timers, p2p::boxed(keep_result(std::move(task), out)));
    for (int turn = 0; turn < 10'000 && !driver.poll(); ++turn) {
    }
    EXPECT_TRUE(out) << "the pass did not end";
    return out.value_or(T{});
  }
  InboxPollReport poll() { return run(poll_inbox(service, kTestProofCheck)); }
  std::optional<std::string> config(const std::string& key) { return core::get_config(*store, key).value(); }
  void permanent_link() {
    ASSERT_TRUE(core::insert_chat_link(*store, {Bytes(16, 0x99), 1, core::link_kind::permanent, 0, 0, false, false}));
  }

  /// Moves both clocks, the service's and the hand-driven one, by `step`.
  void tick(p2p::Duration step) {
    timers->advance(step);
    env->now = start_unix + std::chrono::duration_cast<std::chrono::seconds>(timers->now() - start).count();
  }
  std::int64_t seconds_since(p2p::Instant from) const {
    return std::chrono::duration_cast<std::chrono::seconds>(timers->now() - from).count();
  }

  /// One pass with both clocks moving 10 ms a step while it runs.
  InboxPollReport timed_pass() {
    std::optional<InboxPollReport> report;
    TaskDriver driver(timers, p2p::boxed(keep_result(poll_inbox(service, kTestProofCheck), report)));
    for (int step = 0; step < 100'000 && !driver.poll(); ++step) tick(std::chrono::milliseconds(10));
    EXPECT_TRUE(report) << "the pass did not end";
    return report.value_or(InboxPollReport{});
  }
  struct Reading {
    bool filed = false;
    int passes = 0;
    /// From the start of the first pass to the end of the one that filed it.
    std::int64_t seconds = 0;
  };
  /// Passes 45 s apart, as the poll loop runs them, until one files a new request or `most` ran.
  Reading passes_until_a_request_is_filed(int most) {
    Reading reading;
    const auto from = timers->now();
    while (reading.passes < most && !reading.filed) {
      if (reading.passes > 0) tick(std::chrono::seconds(45));
      ++reading.passes;
      reading.filed = timed_pass().new_requests > 0;
    }
    reading.seconds = seconds_since(from);
    return reading;
  }

  /// The user's chat with the person of seed `from`, waiting for the answer to a request made
  /// `asked_ago` seconds ago through a link of theirs (token Bytes(16, 0x42)) into the inbox
  /// Bytes(24, 0x31); known to the account state.
  std::string waiting_on_them(std::uint8_t chat, std::uint8_t from = 1, std::int64_t asked_ago = 60) {
    NewDirectChat made;
    made.peer = samples::peer_of(samples::keypair(from));
    made.name = "Ana";
    made.chat_id.fill(chat);
    made.chat_key.fill(0x77);
    made.via = 2;
    made.state = core::kDirectChatWaiting;
    made.created_at = env->now - asked_ago;
    made.created_by_me = true;
    EXPECT_TRUE(ensure_chat_record(*service, made));
    const std::string id = chat_hex(chat);
    const nlohmann::json info = {{"recipient_inbox_addr", hex_encode(Bytes(24, 0x31))},
                                 {"recipient_kem_pk", hex_encode(service->current_inbox_keys()->kem.public_key())},
                                 {"via", 2},
                                 {"via_group_id", ""},
                                 {"via_proof", hex_encode(Bytes(16, 0x42))},
                                 {"via_group_name", ""},
                                 {"created_at", env->now - asked_ago}};
    EXPECT_TRUE(core::set_config(*store, "pchat:req:" + id, info.dump()));
    EXPECT_TRUE(project_chat(*service, id).value());
    return id;
  }
  /// A copy of the request of the person of seed `from` for the chat Bytes(16, `chat`) through
  /// the user's link, made at `made_at` by their clock and naming as where they read the inbox
  /// Bytes(24, `reads_at`), sealed (for the test to open) to the user's own key.
  Bytes crossing_request(std::uint8_t from = 1, std::uint8_t chat = 0x20, std::uint64_t made_at = 1'800'000'000,
                         std::uint8_t reads_at = 0x55) {
    auto request = link_request(from, chat);
    request.created_at = made_at;
    request.reply_inbox_addr = Bytes(24, reads_at);
    request.reply_kem_pk = Bytes(service->current_inbox_keys()->kem.public_key().begin(),
                                 service->current_inbox_keys()->kem.public_key().end());
    return sealed_request(*service, request, from);
  }
  /// The items posted into the inbox Bytes(24, `reads_at`), opened.
  std::vector<core::OpenedItem> posted_to_them(std::uint8_t reads_at = 0x55) {
    std::vector<core::OpenedItem> opened;
    for (const auto& post : posts) {
      if (post.path != "/inbox/" + base64url_encode(Bytes(24, reads_at))) continue;
      auto item = core::open_inbox_item(service->current_inbox_keys()->kem.secret_key, post.body);
      EXPECT_TRUE(item);
      if (item) opened.push_back(std::move(*item));
    }
    return opened;
  }

  /// The user's own message `text`, written at `at` into `chat` through the send road; its id.
  std::string write_own(const std::string& chat, std::string text, std::int64_t at) {
    const auto message = core::compose_text_message({chat, std::move(text), ""}, env->host_own_peer_id(), "Ana", at);
    EXPECT_TRUE(core::seal_for_group(*store, env->identity, message, {}));
    return message.id;
  }
  /// The inbox the user's request for `chat` is kept as sent to, in hex.
  std::string kept_inbox(const std::string& chat) {
    const auto stored = config("pchat:req:" + chat);
    return stored ? read_req_info(*stored).value().recipient_inbox_addr : "";
  }

  std::map<std::string, std::unique_ptr<InProcessInboxNode>> inbox_nodes;
  std::vector<NodeRequest> posts;
  p2p::Duration round_trip{};
  const p2p::Instant start = timers->now();
  const std::int64_t start_unix = env->now;
};

// Their chat id is the smaller: the user's waiting chat gives way, here and in the account
// state, and theirs is accepted at once, its accept posted where they read.
TEST_F(InboxPollTest, ACrossingRequestWithTheSmallerChatIdIsAcceptedAndTheUsersWaitingChatGoes) {
  permanent_link();
  const auto own = waiting_on_them(0x30);
  auto& a = node("http://a");
  auto& b = node("http://b");
  a.post(address(), crossing_request());
  b.post(address(), crossing_request());
  poll();
  EXPECT_FALSE(core::get_direct_chat(*store, own).value()) << "the waiting chat gave way";
  EXPECT_FALSE(config("pchat:req:" + own));
  EXPECT_TRUE(service->account_replica().record("chat/" + own)->deleted()) << "and leaves the account";
  const auto theirs = core::get_direct_chat(*store, chat_hex(0x20)).value();
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->state, core::kDirectChatActive);
  EXPECT_FALSE(theirs->created_by_me);
  EXPECT_EQ(core::get_chat_request(*store, chat_hex(0x20)).value()->status, 1);
  const auto answers = posted_to_them();
  ASSERT_EQ(answers.size(), 2u) << "one accept, to both nodes";
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.kind, core::InboxItemKind::Accept);
    EXPECT_EQ(hex_encode(core::verify_chat_accept(answer.record)->chat_id), chat_hex(0x20));
  }
  EXPECT_TRUE(a.held.empty() && b.held.empty()) << "both copies of their request are deleted";
}

// The user's chat id is the smaller: theirs is dropped and the user's request goes again, once
// whatever the copies, into the inbox they named, through the user's first way in and later
// than before.
TEST_F(InboxPollTest, ACrossingRequestWithTheLargerChatIdIsAnsweredByTheUsersOwnAgain) {
  permanent_link();
  const auto own = waiting_on_them(0x10);
  auto& a = node("http://a");
  auto& b = node("http://b");
  a.post(address(), crossing_request());
  b.post(address(), crossing_request());
  poll();
  EXPECT_EQ(core::get_direct_chat(*store, own).value()->state, core::kDirectChatWaiting);
  EXPECT_FALSE(core::get_direct_chat(*store, chat_hex(0x20)).value());
  EXPECT_FALSE(core::get_chat_request(*store, chat_hex(0x20)).value()) << "theirs is not filed";
  const auto again = posted_to_them();
  ASSERT_EQ(again.size(), 2u) << "one sending, to both nodes";
  for (const auto& item : again) {
    EXPECT_EQ(item.kind, core::InboxItemKind::Request);
    const auto request = core::verify_chat_request(item.record);
    ASSERT_TRUE(request);
    EXPECT_EQ(hex_encode(request->chat_id), own);
    EXPECT_EQ(request->chat_key, Bytes(32, 0x77));
    EXPECT_EQ(request->via_proof, Bytes(16, 0x42)) << "the way in of the user's first request";
    EXPECT_GT(static_cast<std::int64_t>(request->created_at), env->now - 60);
  }
  EXPECT_TRUE(config("pchat:req:" + own)->find(hex_encode(Bytes(24, 0x55))) != std::string::npos)
      << "the request is kept as sent where they read";
  EXPECT_TRUE(a.held.empty() && b.held.empty()) << "their request's copies are deleted";
}

// What the user wrote in the chat that gives way is not lost: the messages move into the chat
// that stays, each with its id and time, in their order, sealed so that the person's program
// opens them there, and they are handed to the send once. The same whether the user asked a
// minute ago, or has waited for days on a link the person had revoked by then.
struct WrittenWhileWaiting {
  const char* what;
  std::int64_t asked_ago;
  bool link_revoked;
  std::vector<std::pair<std::string, std::int64_t>> messages;  // text, seconds ago
};

void PrintTo(const WrittenWhileWaiting& written, std::ostream* out) { *out << written.what; }

class CarriedMessagesTest : public InboxPollTest, public ::testing::WithParamInterface<WrittenWhileWaiting> {};

TEST_P(CarriedMessagesTest, MoveIntoTheChatThatStaysAndAreSentThereOnce) {
  const auto& cs = GetParam();
  ASSERT_TRUE(core::insert_chat_link(*store, {Bytes(16, 0x99), 1, core::link_kind::single, 0, 0, cs.link_revoked,
                                              cs.link_revoked}));
  const auto own = waiting_on_them(0x30, 1, cs.asked_ago);
  std::vector<std::string> written;
  for (const auto& [text, ago] : cs.messages) written.push_back(write_own(own, text, env->now - ago));
  node("http://a").post(address(), crossing_request());
  poll();

  const std::string theirs = chat_hex(0x20);
  ASSERT_EQ(core::get_direct_chat(*store, theirs).value().value().state, core::kDirectChatActive);
  EXPECT_EQ(core::count_group_messages(*store, own).value(), 0u) << "nothing is left where the chat went";
  const auto moved = core::list_messages_after(*store, theirs, 0, 100, core::MessagesAfter::All).value();
  ASSERT_EQ(moved.size(), cs.messages.size());
  TheirSide them(theirs, env->host_own_peer_id());
  ASSERT_EQ(env->sent_messages.size(), cs.messages.size()) << "each handed to the send once";
  for (std::size_t at = 0; at < moved.size(); ++at) {
    EXPECT_EQ(moved[at].id, written[at]);
    EXPECT_EQ(moved[at].text, cs.messages[at].first);
    EXPECT_EQ(moved[at].timestamp, env->now - cs.messages[at].second);
    EXPECT_EQ(moved[at].sender_peer_id, env->host_own_peer_id());
    const auto& sent = env->sent_messages[at];
    EXPECT_EQ(sent.chat_id, theirs);
    EXPECT_EQ(sent.msg_id, written[at]) << "in the order written";
    auto opened = them.receive(sent.envelope);
    ASSERT_TRUE(opened) << core::rejection_text(opened.error());
    EXPECT_EQ(opened->id, written[at]);
    EXPECT_EQ(opened->text, cs.messages[at].first);
  }

  tick(std::chrono::seconds(45));
  poll();
  EXPECT_EQ(env->sent_messages.size(), cs.messages.size()) << "a later pass sends none of them again";
}

INSTANTIATE_TEST_SUITE_P(
    Crossings, CarriedMessagesTest,
    ::testing::Values(WrittenWhileWaiting{"asked a minute ago", 60, false, {{"hola", 50}, {"¿me lees?", 40}}},
                      WrittenWhileWaiting{"waiting for days on a dead link",
                                          3 * 86'400,
                                          true,
                                          {{"¿sigues ahí?", 3 * 86'400 - 100}, {"te escribo otra vez", 86'400},
                                           {"último intento", 30}}}),
    [](const ::testing::TestParamInfo<WrittenWhileWaiting>& info) {
      return info.index == 0 ? std::string("AskedAMinuteAgo") : std::string("WaitingForDaysOnADeadLink");
    });

// The person's request has the larger id and its copies name different inboxes: the latest copy
// names where they read now, and no earlier copy, in the same pass or a later one, takes the
// user's request (or what it keeps for its later sendings) back to an inbox they left.
TEST_F(InboxPollTest, OfTheCopiesOfACrossingRequestTheLatestNamesWhereTheUsersRequestGoes) {
  permanent_link();
  struct Copy {
    const char* node;
    bool latest;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<Copy>> passes;
    std::size_t sendings_to_the_old_inbox;
  };
  const Case cases[] = {
      {"one pass, the earlier copy read first", {{{"http://a", false}, {"http://b", true}}}, 0},
      {"one pass, the latest copy read first", {{{"http://a", true}, {"http://b", false}}}, 0},
      {"the earlier copy a pass after the latest", {{{"http://a", true}}, {{"http://b", false}}}, 0},
      {"the latest copy a pass after the earlier", {{{"http://a", false}}, {{"http://b", true}}}, 1},
  };
  node("http://a");
  node("http://b");
  std::uint8_t person = 2;
  for (const Case& cs : cases) {
    const auto chat = static_cast<std::uint8_t>(0x10 + person);  // smaller than theirs: the user's stays
    const auto theirs = static_cast<std::uint8_t>(0x40 + person);
    const auto old_inbox = static_cast<std::uint8_t>(0x50 + person);
    const auto new_inbox = static_cast<std::uint8_t>(0x60 + person);
    const auto own = waiting_on_them(chat, person);
    for (const auto& pass : cs.passes) {
      for (const Copy& copy : pass) {
        inbox_nodes.at(copy.node)->post(address(), crossing_request(person, theirs, copy.latest ? 1'800'000'200 : 1'800'000'100,
                                                                    copy.latest ? new_inbox : old_inbox));
      }
      poll();
      tick(std::chrono::seconds(45));
    }
    EXPECT_EQ(kept_inbox(own), hex_encode(Bytes(24, new_inbox))) << cs.what;
    EXPECT_EQ(posted_to_them(old_inbox).size(), 2 * cs.sendings_to_the_old_inbox) << cs.what;
    EXPECT_EQ(posted_to_them(new_inbox).size(), 2u) << cs.what << ": one sending there, to both nodes";
    for (const auto& item : posted_to_them(new_inbox)) {
      EXPECT_EQ(hex_encode(core::verify_chat_request(item.record)->chat_id), own) << cs.what;
    }
    ++person;
  }
}

TEST_F(InboxPollTest, WithoutAnInboxNodeNothingIsReadDeletedOrExpired) {
  env->relays = {"http://silent"};
  EXPECT_EQ(poll(), InboxPollReport{}) << "the silent candidate offers no inbox";
  EXPECT_EQ(service->last_request_purge().load(), 0);
  EXPECT_EQ(service->last_inbox_read().load(), 0);
}

TEST_F(InboxPollTest, ARequestIsFiledStaysOnItsNodeAndIsNotHandedOnAgain) {
  permanent_link();
  auto& a = node("http://a");
  const auto id = a.post(address(), sealed_request(*service, link_request(1, 0x11), 1));
  InboxPollReport expected;
  expected.nodes = 1;
  expected.new_items = 1;
  expected.new_requests = 1;
  EXPECT_EQ(poll(), expected);
  EXPECT_EQ(env->events, (std::vector<std::pair<std::string_view, std::string>>{
                             {"pchat-changed", R"("requests")"},
                             {"pchat-request", R"({"id":")" + chat_hex(0x11) + R"(","name":"Ana"})"}}));
  EXPECT_EQ(a.held, (std::set<std::string>{id})) << "it waits on its node for the user's answer";
  EXPECT_EQ(config("pchat:cursor:http://a"), "0:" + std::to_string(env->now - 1)) << "never the present second";
  EXPECT_EQ(service->last_inbox_read().load(), env->now);

  env->events.clear();
  ASSERT_TRUE(core::delete_config(*store, "pchat:cursor:http://a"));
  expected.new_items = expected.new_requests = 0;
  EXPECT_EQ(poll(), expected) << "read again, skipped as a stored request's copy";
  EXPECT_TRUE(env->events.empty());
}

TEST_F(InboxPollTest, ARequestMadeOutsideIsFiledAndWithOneByteFlippedIsUnreadable) {
  permanent_link();
  const nlohmann::json request = {
      {"chat_id", chat_hex(0x21)},
      {"chat_key", hex_encode(Bytes(32, 0x22))},
      {"key_version", 1},
      {"requester_name", "Ana de fuera"},
      {"requester_pseudo", hex_encode(samples::peer_of(samples::keypair(2)))},
      {"via", 2},
      {"via_proof", hex_encode(Bytes(16, 0x99))},
      {"created_at", 1'800'000'000},
      {"preview", {{"kind", 1}, {"text", "¡hola!"}}},
      {"reply_inbox_addr", hex_encode(Bytes(24, 0x55))},
      {"reply_kem_pk", hex_encode(Bytes(1216, 0x66))},
  };
  const auto made = core::testing::inbox_crypto_reference(
      "chat-request", {{{"pk", hex_encode(service->current_inbox_keys()->kem.public_key())},
                        {"requester_seed", hex_encode(Bytes(32, 0x07))},
                        {"request", request}}});
  ASSERT_EQ(made.size(), 1u);
  auto item = hex_decode(made[0].at("item").get<std::string>()).value();

  auto flipped = item;
  flipped[flipped.size() - 20] ^= 1;
  const core::NodeItem key{"http://a", address(), "f1"};
  const auto outcome = apply_inbox_item(*service, key, InboxItem{"f1", flipped, env->now}, *service->current_inbox_keys(),
                                        env->now, kTestProofCheck);
  ASSERT_TRUE(std::holds_alternative<inbox_outcome::Discard>(outcome));
  EXPECT_EQ(std::get<inbox_outcome::Discard>(outcome).reason, InboxItemReason::Unreadable);

  node("http://a").post(address(), item);
  EXPECT_EQ(poll().new_requests, 1u);
  ASSERT_EQ(env->events.size(), 2u);
  EXPECT_EQ(env->events[1], (std::pair<std::string_view, std::string>{
                                "pchat-request", R"({"id":")" + chat_hex(0x21) + R"(","name":"Ana de fuera"})"}));
  const auto filed = core::get_chat_request(*store, chat_hex(0x21)).value().value();
  std::array<std::uint8_t, 32> seed;
  seed.fill(0x07);
  EXPECT_EQ(filed.requester_peer, samples::peer_of(p2p::Keypair::ed25519_from_bytes(seed)));
  EXPECT_EQ(filed.preview_text, "¡hola!");
  EXPECT_EQ(filed.via_token, Bytes(16, 0x99));
}

TEST_F(InboxPollTest, ItemsThatCannotBePlacedYetStayTwentyANodeAndTheRestAreDeleted) {
  auto& a = node("http://a");
  std::vector<std::string> ids;
  // Requests through a link this device does not know yet: they may still become usable.
  for (std::uint8_t from = 1; from <= 25; ++from) {
    ids.push_back(a.post(address(), sealed_request(*service, link_request(from, from), from)));
  }
  const auto report = poll();
  EXPECT_EQ(report.new_items, 25u);
  EXPECT_EQ(report.discarded, 5u);
  EXPECT_EQ(a.held, std::set<std::string>(ids.begin(), ids.begin() + 20)) << "the first 20 stay";
  EXPECT_FALSE(config("pchat:cursor:http://a")) << "a node that held items keeps its position";
  EXPECT_TRUE(read_todel_list(*service).empty());
}

TEST_F(InboxPollTest, ItemsOnTheToDeleteListAreSkippedAndDeletedAgainAndAnAcceptIsDeletedAndStartsItsChat) {
  auto& a = node("http://a");
  const auto listed = a.post(address(), sealed_request(*service, link_request(1, 0x11), 1));
  queue_inbox_deletions(*service, {item_of("http://a", listed), {"http://gone", "", "ffff"}});
  core::DirectChatRow chat;
  chat.chat_id = chat_hex(0x11);
  chat.peer = samples::peer_of(samples::keypair(3));
  chat.my_pseudo = samples::peer_of(samples::keypair(50));
  chat.created_by_me = true;
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  const auto accept = a.post(address(), sealed_accept(*service, samples::accept(), 3));
  const auto report = poll();
  EXPECT_EQ(report.new_items, 1u) << "the listed item is not handed on";
  EXPECT_EQ(report.accepts, 1u);
  EXPECT_TRUE(a.held.empty()) << "both deleted: " << listed << " " << accept;
  EXPECT_EQ(read_todel_entries(*service), (std::vector<TodelEntry>{{{"http://gone", "", "ffff"}, env->now, true}}))
      << "a node offering no inbox keeps its entry, set apart";
  EXPECT_EQ(env->events, (std::vector<std::pair<std::string_view, std::string>>{{"pchat-changed", R"("chats")"}}));
  EXPECT_EQ(env->subscribed, std::vector<std::string>{"crvt3/group/" + chat_hex(0x11)}) << "the accepted chat starts";
}

TEST_F(InboxPollTest, ARequestSentAfterTenThousandItemsOfJunkIsReadWithinMinutes) {
  // The node's own limits on its owner's requests, 100 ms between the device and the node, and
  // the poll loop's 45 s between passes, all on the hand-driven clock.
  permanent_link();
  core::KeepingLimits limits = InProcessInboxNode::posting_freely();
  limits.items_per_inbox = 20'000;
  auto& a = node("http://a", limits);
  round_trip = std::chrono::milliseconds(100);
  constexpr int kJunk = 10'000;
  std::vector<std::string> junk_ids;
  for (int i = 0; i < kJunk; ++i) {
    junk_ids.push_back(a.post(address(), Bytes(64, static_cast<std::uint8_t>(i))));
    ASSERT_FALSE(junk_ids.back().empty());
  }
  const auto real = a.post(address(), sealed_request(*service, link_request(1, 0x11), 1));
  ASSERT_FALSE(real.empty());

  const auto reading = passes_until_a_request_is_filed(200);
  std::printf("the request after %d items of junk was read on pass %d, %lld s after the first; %zu items left on the node\n",
              kJunk, reading.passes, static_cast<long long>(reading.seconds), a.held.size());
  ASSERT_TRUE(reading.filed) << "not read in 200 passes";
  EXPECT_LE(reading.seconds, 10 * 60) << "read only after " << reading.seconds << " s";
  // What is left of the junk waits on the to-delete list, except the few items of an unknown
  // version the poll leaves in place while they are young (they hold the read position back):
  // nothing the passes read is left behind unlisted.
  const auto listed = read_todel_list(*service);
  std::size_t unlisted = 0;
  for (int i = 0; i < kJunk; ++i) {
    if (!a.held.contains(junk_ids[i])) continue;
    if (std::find(listed.begin(), listed.end(), item_of("http://a", junk_ids[i])) != listed.end()) continue;
    ++unlisted;
    EXPECT_NE(i % 256, 1) << "item " << i << " is of a known version, unreadable: to be deleted";
  }
  EXPECT_LE(unlisted, kKeptItemsPerNode);
}

TEST_F(InboxPollTest, ANodeServingJunkAndRefusingEveryDeletionHoldsBackNoRequestThroughAnyNodeNorOnceGone) {
  // A LAN node holding 2,000 made-up items from the last half hour and answering every deletion
  // with 503, beside an honest node with a real node's limits; 100 ms round trips and 45 s
  // between passes, on the hand-driven clock. The first passes read and list the made-up items,
  // until one finds nothing more it may handle.
  permanent_link();
  round_trip = std::chrono::milliseconds(100);
  core::KeepingLimits roomy = InProcessInboxNode::posting_freely();
  roomy.items_per_inbox = 10'000;  // the test posts everything from one address
  auto& bad = node("http://bad", roomy);
  bad.refuse_deletions = 503;
  auto& honest = node("http://honest", InProcessInboxNode::posting_freely());
  for (int i = 0; i < 2'000; ++i) {
    Bytes junk(64, static_cast<std::uint8_t>(i));
    junk[0] = junk[1] = 1;  // of a known kind and version, unreadable: to be deleted
    ASSERT_FALSE(bad.post(address(), junk).empty());
  }
  tick(std::chrono::seconds(2'000));
  int passes = 1;
  for (; passes < 30 && timed_pass().new_items > 0; ++passes) tick(std::chrono::seconds(45));
  const auto listed = read_todel_list(*service);
  std::printf("after %d passes the to-delete list holds %zu entries of the refusing node\n", passes, listed.size());
  EXPECT_EQ(listed.size(), 2'000u);

  // A request sent through `through`, 45 s before the next pass: read within 5 minutes.
  std::uint8_t sender = 0;
  auto sent_and_read = [&](InProcessInboxNode& through, std::string_view how) {
    ++sender;
    const auto asked_before = bad.deletions;
    EXPECT_FALSE(through.post(address(), sealed_request(*service, link_request(sender, sender), sender)).empty());
    tick(std::chrono::seconds(45));
    const auto reading = passes_until_a_request_is_filed(20);
    std::printf("%s, the request was read on pass %d, %lld s after it was sent; the refusing node was asked %d deletions\n",
                std::string(how).c_str(), reading.passes, static_cast<long long>(reading.seconds + 45),
                bad.deletions - asked_before);
    EXPECT_TRUE(reading.filed) << how << ": not read in 20 passes";
    EXPECT_LE(reading.seconds + 45, 5 * 60) << how;
    EXPECT_LE(bad.deletions - asked_before, reading.passes * static_cast<int>(kDeletionsAtOnce + 1))
        << how << ": a node found refusing is asked at most a batch and one entry set apart a pass";
  };
  sent_and_read(honest, "through the honest node beside the refusing one");
  // A broken node that will not delete may still carry a real request: its entries, set apart,
  // leave its own room free.
  sent_and_read(bad, "through the refusing node itself");
  const auto gone = inbox_nodes.extract("http://bad");  // silent from now on; `bad` still counts
  sent_and_read(honest, "through the honest node, the refusing one gone");

  // Thirty days on, the node itself has dropped every item it held: nothing of it is left to delete.
  tick(std::chrono::seconds(kTodelEntryLifetime));
  const auto left = read_todel_list(*service);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const auto& item) { return item.u == "http://bad"; }));
}

TEST_F(InboxPollTest, RequestsExpireThirtyDaysAfterTheyArrivedToTheSecondAndAnsweredOnesAfterSixty) {
  node("http://a");
  auto row = [&](std::uint8_t chat, std::int64_t age, std::int64_t status) {
    core::ChatRequestRow request;
    request.chat_id = chat_hex(chat);
    request.requester_peer = samples::peer_of(samples::keypair(chat));
    request.via_group_id = chat_hex(chat);
    request.received_at = env->now - age;
    request.node_items = core::encode_node_item_list({item_of("http://a", chat_hex(chat))});
    ASSERT_TRUE(*core::upsert_chat_request(*store, request));
    if (status != 0) {
      ASSERT_TRUE(core::set_chat_request_status(*store, request.chat_id, status));
    }
    ASSERT_TRUE(core::set_config(*store, "pchat:reply:" + request.chat_id, "aa:bb"));
  };
  row(1, kPendingRequestLifetime, 0);
  row(2, kPendingRequestLifetime + 1, 0);
  row(3, kPendingRequestLifetime + 1, 1);
  row(4, kAnsweredRequestLifetime + 1, 2);
  EXPECT_EQ(run(expire_chat_requests(service)), 1u);
  for (const auto& [chat, kept] : std::vector<std::pair<std::uint8_t, bool>>{{1, true}, {2, false}, {3, true}, {4, false}}) {
    EXPECT_EQ(core::get_chat_request(*store, chat_hex(chat)).value().has_value(), kept) << int(chat);
    EXPECT_EQ(config("pchat:reply:" + chat_hex(chat)).has_value(), kept) << int(chat);
  }
  EXPECT_EQ(env->events, (std::vector<std::pair<std::string_view, std::string>>{{"pchat-changed", R"("requests")"}}));
  EXPECT_TRUE(read_todel_list(*service).empty()) << "the expired copies were deleted (404 counts)";

  service->last_request_purge() = 0;
  (void)poll();
  const auto first = service->last_request_purge().load();
  EXPECT_EQ(first, env->now);
  env->now += kRequestPurgeInterval - 1;
  (void)poll();
  EXPECT_EQ(service->last_request_purge().load(), first) << "not within the hour";
  env->now -= kRequestPurgeInterval;
  (void)poll();
  EXPECT_EQ(service->last_request_purge().load(), env->now) << "a clock set back expires at once";
}

TEST_F(InboxPollTest, ThePollAndACommandChangingTheToDeleteListAtOnceLoseNoEntry) {
  std::vector<core::NodeItem> polled;
  std::vector<core::NodeItem> accepted;
  for (int i = 0; i < 150; ++i) {
    polled.push_back({"http://a", "", "p" + std::to_string(i)});
    accepted.push_back({"http://b", "", "c" + std::to_string(i)});
  }
  queue_inbox_deletions(*service, {{"http://z", "", "removed"}});
  std::thread command([&] {
    for (const auto& item : accepted) queue_inbox_deletions(*service, {item});
  });
  for (const auto& item : polled) {
    queue_inbox_deletions(*service, {item});
    remove_from_todel_list(*service, {{"http://z", "", "removed"}});
  }
  command.join();
  const auto listed = read_todel_list(*service);
  EXPECT_EQ(listed.size(), 300u);
  for (const auto& item : accepted) EXPECT_NE(std::find(listed.begin(), listed.end(), item), listed.end()) << item.i;
}

}  // namespace
}  // namespace corvetail::app::pchat
