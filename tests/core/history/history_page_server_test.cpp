#include "core/history/history_page_server.hpp"

#include <gtest/gtest.h>

#include "core/crypto/member_proof.hpp"
#include "core/history/page_people.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/messaging/vote_standing.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/group_members.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/message_deletions.hpp"
#include "core/store/moderation_votes.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;
using testing::ok;

const p2p::PeerId kCreator = nth_peer(1);
const p2p::PeerId kAuthor = nth_peer(2);
const p2p::PeerId kStranger = nth_peer(3);
const p2p::PeerId kChatPeer = nth_peer(4);
const p2p::PeerId kPageOwnDevice = nth_peer(5);
const p2p::PeerId kOwnAccount = nth_peer(6);
const p2p::PeerId kSelf = nth_peer(7);

void must(const Result<void>& done) { ASSERT_TRUE(done) << done.error().message; }

ChatMessage page_row(std::string group, int n, const p2p::PeerId& sender, bool sealed = false) {
  ChatMessage m;
  m.group_id = std::move(group);
  m.id = "m" + std::to_string(1000 + n);
  m.sender_peer_id = sender.to_bytes();
  m.timestamp = 1000 + n;
  m.text = "texto " + std::to_string(n);
  m.sender_name = "autora";
  if (sealed) m.enc_body = Bytes{1, 2, 3};
  return m;
}

RequesterFacts facts() {
  RequesterFacts f{.is_sibling = [](const p2p::PeerId& p) { return p == kPageOwnDevice; },
                   .is_nerve = [](const p2p::PeerId&) { return false; },
                   .is_bootstrap = [](const p2p::PeerId&) { return false; },
                   .account_of = [](const p2p::PeerId& p, std::uint64_t) { return p == kPageOwnDevice ? kOwnAccount : p; },
                   .own_account = kOwnAccount,
                   .own_peer = kSelf,
                   .is_member = {},
      .proves_member = {}};
  return f;
}

class HistoryPageServerTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Group group;
    group.id = "grupo-1";
    group.name = "Grupo";
    group.creator_peer_id = kCreator.to_bytes();
    must(upsert_group(store(), group));
    for (int i = 0; i < 3; ++i) must(insert_message(store(), page_row("grupo-1", i, kAuthor, i == 1)));
    DirectChatRow chat;
    chat.chat_id = "chat-1";
    chat.peer = kChatPeer.to_bytes();
    must(insert_direct_chat(store(), chat));
    // A private chat keeps a group row of its own, as every group does: only the chat check
    // keeps it from going out as one.
    Group chat_group;
    chat_group.id = "chat-1";
    must(upsert_group(store(), chat_group));
    must(insert_message(store(), page_row("chat-1", 0, kChatPeer)));
  }

  PreparedPage page_for(const p2p::PeerId& requester, std::string group, AnswerCaps caps = {2000, 4'194'304}) {
    const auto who = classify_requester(facts(), requester, 1'000'000);
    return ok(prepare_history_page(store(), requester, who.audience, {std::move(group), 0}, caps));
  }
};

// A group goes to any asker in the form it travelled, whether or not the asker ever wrote there
// (a newcomer who has only read is owed the history too); a private chat goes to no one outside
// the account, and an id this node does not hold gives the same empty page.
TEST_F(HistoryPageServerTest, EachAskerGetsTheFormItIsOwed) {
  struct Case {
    const char* name;
    p2p::PeerId requester;
    std::string group;
    std::string_view shape;
    std::uint64_t rows;
  };
  const Case cases[] = {
      {"newcomer who never wrote, group", kStranger, "grupo-1", "cable", 3},
      {"stranger, private chat", kStranger, "chat-1", "vacía", 0},
      {"group member of another chat", kAuthor, "chat-1", "vacía", 0},
      {"the node itself, not one of its own devices", kSelf, "grupo-1", "cable", 3},
      {"unknown id, own device", kPageOwnDevice, "nada", "vacía", 0},
      {"creator", kCreator, "grupo-1", "cable", 3},
      {"author", kAuthor, "grupo-1", "cable", 3},
      {"chat peer", kChatPeer, "chat-1", "vacía", 0},
      {"own device, group", kPageOwnDevice, "grupo-1", "abierta", 3},
      {"own device, chat without its key here", kPageOwnDevice, "chat-1", "vacía", 0},
  };
  for (const auto& c : cases) {
    const auto page = page_for(c.requester, c.group);
    EXPECT_EQ(page.shape, c.shape) << c.name;
    EXPECT_EQ(page.rows, c.rows) << c.name;
    EXPECT_EQ(unpack_messages(page.response.messages).size(), c.rows) << c.name;
    if (c.rows == 0) {
      EXPECT_EQ(page.response, HistorySyncResponse{}) << c.name;
    }
  }
}

TEST_F(HistoryPageServerTest, SealedRowsTravelWithoutWhatOnlyTheirOpeningGave) {
  const auto wire = unpack_messages(page_for(kAuthor, "grupo-1").response.messages);
  ASSERT_EQ(wire.size(), 3u);
  EXPECT_EQ(wire[0].text, "texto 0");
  EXPECT_TRUE(wire[1].text.empty());
  EXPECT_TRUE(wire[1].sender_name.empty());
  EXPECT_EQ(wire[1].enc_body, (Bytes{1, 2, 3}));
  const auto open = unpack_messages(page_for(kPageOwnDevice, "grupo-1").response.messages);
  EXPECT_EQ(open[1].text, "texto 1");
}

// A row of a keyed group stored without its envelope would travel in the clear, and so would
// its name to whoever asks, author or not: only the key's holders may read a keyed group.
TEST_F(HistoryPageServerTest, AKeyedGroupGoesToOthersWithItsSealedRowsOnly) {
  must(upsert_group_key(store(), "grupo-1", std::string(64, 'a'), 1));
  for (const auto& other_peer : {kAuthor, kStranger}) {
    const auto other = page_for(other_peer, "grupo-1");
    EXPECT_EQ(other.shape, "cable");
    const auto rows = unpack_messages(other.response.messages);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].enc_body, (Bytes{1, 2, 3}));
    EXPECT_TRUE(rows[0].text.empty() && rows[0].sender_name.empty());
    EXPECT_TRUE(other.response.name.empty());
  }
  const auto own = page_for(kPageOwnDevice, "grupo-1");
  EXPECT_EQ(own.rows, 3u);
  EXPECT_EQ(own.response.name, "Grupo");
}

TEST_F(HistoryPageServerTest, PageStopsAtTheRowCapAndSaysMoreFollows) {
  const auto page = page_for(kAuthor, "grupo-1", {2, 4'194'304});
  EXPECT_EQ(page.rows, 2u);
  EXPECT_TRUE(page.response.has_more);
  EXPECT_EQ(page.response.total, 3u);
  const auto rest = ok(prepare_history_page(store(), kAuthor, {}, {"grupo-1", 1001}, {2, 4'194'304}));
  EXPECT_EQ(rest.rows, 1u);
  EXPECT_FALSE(rest.response.has_more);
}

// A burst that puts more rows in one second than a page holds goes out whole, page after page,
// each asked after the last row of the one before; a request without a row (an older asker's)
// still starts after the whole second, as it always did.
TEST_F(HistoryPageServerTest, ABusySecondGoesOutWholeAfterEachPagesLastRow) {
  for (int i = 0; i < 7; ++i) {
    auto row = page_row("grupo-1", 10, kAuthor);
    row.id = "r" + std::to_string(7 - i);  // stored against the order of their ids
    must(insert_message(store(), row));
  }
  must(insert_message(store(), page_row("grupo-1", 11, kAuthor)));
  std::vector<std::string> walked;
  HistorySyncRequest asked{"grupo-1", 1009, std::nullopt};
  for (int page = 0; page < 10; ++page) {
    const auto answer = ok(prepare_history_page(store(), kAuthor, {}, asked, {3, 4'194'304}));
    EXPECT_TRUE(answer.response.keyed);
    const auto rows = unpack_messages(answer.response.messages);
    for (const auto& row : rows) walked.push_back(row.id);
    if (!answer.response.has_more) break;
    asked = {"grupo-1", static_cast<std::uint64_t>(rows.back().timestamp), rows.back().id};
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"r7", "r6", "r5", "r4", "r3", "r2", "r1", "m1011"}));

  const auto old_form = ok(prepare_history_page(store(), kAuthor, {}, {"grupo-1", 1010, std::nullopt}, {3, 4'194'304}));
  const auto rows = unpack_messages(old_form.response.messages);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "m1011");
}

TEST_F(HistoryPageServerTest, OtroCapsAreFiveHundredRowsAndOneMebibyte) {
  for (int i = 3; i < 700; ++i) must(insert_message(store(), page_row("grupo-1", i, kAuthor)));
  const auto capped = page_for(kAuthor, "grupo-1", answer_caps(RequesterClass::Otro));
  EXPECT_EQ(capped.rows, 500u);
  EXPECT_TRUE(capped.response.has_more);
  const auto tight = page_for(kAuthor, "grupo-1", {2000, 1});
  EXPECT_EQ(tight.rows, 1u) << "the first row always goes, the budget stops the rest";
  EXPECT_TRUE(tight.response.has_more);
}

// The group's signed votes and its authors' withdrawals go to its members (by their class, or by
// the rows this node holds of them as it prepares the page) and the account's devices; reports
// stay among the devices. A stranger, who may read the rows of a group without a key, learns from
// neither who is in the group.
TEST_F(HistoryPageServerTest, VotesAndWithdrawalsGoToThoseWhoReadTheGroup) {
  const auto voter = kStranger.to_base58();
  ASSERT_TRUE(add_like(store(), {"l1", "m1000", "grupo-1", voter, 0.5, 1500, Bytes(64, 1)}));
  ASSERT_TRUE(add_like(store(), {"l0", "m1000", "grupo-1", voter + "x", 0.5, 1500, Bytes(64, 1)}));
  ASSERT_TRUE(add_report(store(), {"r1", "m1001", "grupo-1", voter, 0.5, "spam", 1500, Bytes(64, 2)}));
  const DeleteMediaSignal withdrawal{"m0999", "grupo-1", "", kAuthor.to_bytes(), 1400, Bytes(64, 3)};
  ASSERT_TRUE(record_message_deletions(store(), std::span(&withdrawal, 1)));
  struct Case {
    const char* name;
    RequesterAudience audience;
    bool keyed;
    std::size_t likes, reports, deletions;
  };
  // A row the author sealed and this node opened: it proves its author a member.
  auto proving = page_row("grupo-1", 50, kAuthor, true);
  proving.seal = Bytes(103, 9);
  must(insert_message(store(), proving));
  const RequesterAudience own{true, kOwnAccount, false};
  const RequesterAudience member{false, std::nullopt, true};
  const Case cases[] = {
      {"own device", own, true, 1, 1, 1},
      {"member", member, true, 1, 0, 1},
      {"whose rows here prove it a member", {false, std::nullopt, false, kAuthor}, true, 1, 0, 1},
      {"whose rows here prove nothing", {false, std::nullopt, false, kStranger}, true, 0, 0, 0},
      {"stranger, keyed group", {}, true, 0, 0, 0},
      {"stranger, group without a key", {}, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keyed) must(upsert_group_key(store(), "grupo-1", std::string(64, 'a'), 1));
    if (!c.keyed) must(store().lock_writer()->exec("DELETE FROM group_keys"));
    const auto page = ok(prepare_history_page(store(), kAuthor, c.audience, {"grupo-1", 0}, {2000, 4'194'304}));
    EXPECT_EQ(unpack_likes(page.response.likes).size(), c.likes) << "a voter that is no peer id stays here";
    EXPECT_EQ(unpack_reports(page.response.reports).size(), c.reports);
    const auto deletions = unpack_deletions(page.response.deletions);
    ASSERT_EQ(deletions.size(), c.deletions);
    if (c.deletions > 0) {
      EXPECT_EQ(deletions[0], withdrawal);
    }
    EXPECT_EQ(page.bytes, page.response.messages.size() + page.response.likes.size() +
                              page.response.reports.size() + page.response.deletions.size() +
                              page.response.key_events.size() + page.response.name.size() +
                              page.response.description.size());
  }
  // A page that goes on from the one before it carries what is dated after its time: the rest
  // went with that one. The page that starts an ask reaches a while further back, for a member
  // whose rows came from one who missed a withdrawal, and asks from a second past it.
  const auto later =
      ok(prepare_history_page(store(), kAuthor, member, {"grupo-1", 1400, "m1000"}, {2000, 4'194'304}));
  EXPECT_EQ(unpack_likes(later.response.likes).size(), 1u);
  EXPECT_TRUE(later.response.deletions.empty()) << "what was before the page's time went with an earlier page";
  struct Start {
    std::uint64_t after;
    std::size_t deletions;
  };
  for (const auto& start : {Start{1400, 1}, Start{1399 + kWithdrawalsLookBack, 1}, Start{1400 + kWithdrawalsLookBack, 0}}) {
    const auto first = ok(prepare_history_page(store(), kAuthor, member, {"grupo-1", start.after}, {2000, 4'194'304}));
    EXPECT_EQ(unpack_deletions(first.response.deletions).size(), start.deletions) << "an ask from " << start.after;
  }
}

// The signed leaves this node keeps go to the group's members on the page that starts an ask,
// alone (the people themselves only to the account's devices, with the leaves among them), and to
// nobody else.
TEST_F(HistoryPageServerTest, SignedLeavesGoToMembersOnThePageThatStartsAnAsk) {
  const auto leave = signed_member_leave(p2p::Keypair::generate_ed25519(), "grupo-1", 1500);
  ASSERT_TRUE(keep_member_leaves(store(), std::span(&leave, 1), 1600));
  ASSERT_TRUE(record_group_members(store(), "grupo-1", {{"beto", false}}, 1500));
  const Bytes encoded = encode_delete_group_signal(leave);
  const RequesterAudience own{true, kOwnAccount, false};
  const RequesterAudience member{false, std::nullopt, true};
  struct Case {
    const char* name;
    RequesterAudience audience;
    HistorySyncRequest request;
    bool members_listed;
    bool leaves;
  };
  const Case cases[] = {
      {"own device", own, {"grupo-1", 0}, true, true},
      {"member, starting an ask", member, {"grupo-1", 1400}, false, true},
      {"member, going on within a second", member, {"grupo-1", 1400, "m1000"}, false, false},
      {"stranger", {}, {"grupo-1", 0}, false, false},
  };
  for (const auto& c : cases) {
    const auto page = ok(prepare_history_page(store(), kAuthor, c.audience, c.request, {2000, 4'194'304}));
    if (!c.leaves) {
      EXPECT_TRUE(page.response.people.empty()) << c.name;
      continue;
    }
    const auto people = decode_page_people(page.response.people);
    ASSERT_TRUE(people) << c.name;
    EXPECT_EQ(people->leaves, std::vector<Bytes>{encoded}) << c.name;
    EXPECT_EQ(people->members.empty(), !c.members_listed) << c.name;
  }
}

// What the group's id was made from goes, when this node's record proves the creator, wherever
// the signed leaves go: to the account's devices and to the group's members on the page that
// starts an ask, and to nobody else. A record that proves nobody passes no origin on.
TEST_F(HistoryPageServerTest, TheOriginOfTheIdGoesToMembersOnThePageThatStartsAnAsk) {
  const Bytes maker = testing::peer_id_of(testing::keypair_from_seed(1));
  const Group proven = testing::proven_group("Probado", maker);
  must(upsert_group(store(), proven));
  const GroupOrigin origin{"Probado", maker, proven.created_at_ns};
  const RequesterAudience own{true, kOwnAccount, false};
  const RequesterAudience member{false, std::nullopt, true};
  struct Case {
    const char* name;
    RequesterAudience audience;
    HistorySyncRequest request;
    std::optional<GroupOrigin> origin;
  };
  const Case cases[] = {
      {"own device", own, {proven.id, 0}, origin},
      {"member, starting an ask", member, {proven.id, 1400}, origin},
      {"member, going on within a second", member, {proven.id, 1400, "m1000"}, std::nullopt},
      {"stranger", {}, {proven.id, 0}, std::nullopt},
      {"member, of a group whose record proves nobody", member, {"grupo-1", 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto page = ok(prepare_history_page(store(), kAuthor, c.audience, c.request, {2000, 4'194'304}));
    const auto people = page.response.people.empty() ? PagePeople{} : decode_page_people(page.response.people).value();
    EXPECT_EQ(people.origin, c.origin) << c.name;
  }
}

// A group this node left (its row gone, its key kept) answers with the leaves it keeps of it, its
// own among them, only one who proves it holds the key, and only on the page that starts its ask;
// anyone else reads the page an id this node does not hold gives.
TEST_F(HistoryPageServerTest, AGroupLeftAnswersOnlyItsLeavesAndOnlyToOneWhoProvesItsKey) {
  must(upsert_group_key(store(), "dejado", std::string(64, 'b'), 2));
  const auto leave = signed_member_leave(p2p::Keypair::generate_ed25519(), "dejado", 1500);
  ASSERT_TRUE(keep_member_leaves(store(), std::span(&leave, 1), 1600));
  const auto key = group_proof_key(store(), "dejado");
  ASSERT_TRUE(key);
  const auto proof_of = [&](const p2p::PeerId& peer) {
    const auto proof = member_proof(key->key, "dejado", peer.to_bytes());
    return Bytes(proof.begin(), proof.end());
  };
  struct Case {
    const char* name;
    HistorySyncRequest request;
    bool answered;
  };
  const Case cases[] = {
      {"proves the key", {"dejado", 0, std::nullopt, proof_of(kAuthor)}, true},
      {"proves the key, going on within a second", {"dejado", 0, "m1", proof_of(kAuthor)}, false},
      {"another's proof", {"dejado", 0, std::nullopt, proof_of(kStranger)}, false},
      {"no proof", {"dejado", 0}, false},
  };
  for (const auto& c : cases) {
    const auto page = ok(prepare_history_page(store(), kAuthor, {}, c.request, {2000, 4'194'304}));
    if (!c.answered) {
      EXPECT_EQ(page.response, HistorySyncResponse{}) << c.name;
      EXPECT_EQ(page.shape, "vacía") << c.name;
      continue;
    }
    EXPECT_EQ(page.shape, "salidas");
    EXPECT_EQ(page.rows, 0u);
    EXPECT_EQ(decode_page_people(page.response.people).value().leaves, std::vector<Bytes>{encode_delete_group_signal(leave)});
  }
  must(upsert_group_key(store(), "chat-1", std::string(64, 'c'), 1));
  const auto chat_leave = signed_member_leave(p2p::Keypair::generate_ed25519(), "chat-1", 1500);
  ASSERT_TRUE(keep_member_leaves(store(), std::span(&chat_leave, 1), 1600));
  const auto chat_key = group_proof_key(store(), "chat-1");
  const auto chat_proof = member_proof(chat_key->key, "chat-1", kAuthor.to_bytes());
  const auto chat_page = ok(prepare_history_page(store(), kAuthor, {}, {"chat-1", 0, std::nullopt, Bytes(chat_proof.begin(), chat_proof.end())},
                                                 {2000, 4'194'304}));
  EXPECT_EQ(chat_page.response, HistorySyncResponse{}) << "a private chat is never a group left";
}

// A group this node deleted, or whose creator's deletion it took and purged the group, answers
// the deletion it keeps on the page that starts an ask to whoever asks (the creator said it on the
// public directory topic too, and each receiver checks it against the creator it holds), beside
// the leaves for one who proves the key; never on a later page of the ask, nor once thirty days
// have passed since it was kept, nor for a private chat.
TEST_F(HistoryPageServerTest, AGroupDeletedAnswersItsKeptDeletionToWhoeverAsks) {
  const Bytes maker = testing::peer_id_of(testing::keypair_from_seed(1));
  const std::string borrado = testing::proven_group("Borrado", maker).id;
  must(upsert_group_key(store(), borrado, std::string(64, 'b'), 2));
  const auto leave = signed_member_leave(p2p::Keypair::generate_ed25519(), borrado, 1500);
  ASSERT_TRUE(keep_member_leaves(store(), std::span(&leave, 1), 1600));
  const DeleteGroupSignal deletion{borrado, maker, 1600, Bytes(64, 7)};
  const GroupOrigin origin{"Borrado", maker, testing::kMadeAt};
  constexpr std::int64_t kKeptAt = 1'700'000'000;
  ASSERT_TRUE(keep_group_deletion(store(), deletion, kKeptAt, origin));
  const auto key = group_proof_key(store(), borrado);
  ASSERT_TRUE(key);
  const auto proof = member_proof(key->key, borrado, kAuthor.to_bytes());
  const Bytes proved(proof.begin(), proof.end());
  const std::int64_t ended = kKeptAt + kGroupDeletionKeptSeconds + 1;
  struct Case {
    const char* name;
    HistorySyncRequest request;
    std::int64_t now;
    bool leaves;
    bool deleted;
    /// What the id was made from, which goes with the deletion to one who proves the key only.
    bool origin;
  };
  const Case cases[] = {
      {"proves the key", {borrado, 0, std::nullopt, proved}, kKeptAt, true, true, true},
      {"no proof", {borrado, 0}, kKeptAt + 3600, false, true, false},
      {"going on within a second", {borrado, 0, "m1", proved}, kKeptAt, false, false, false},
      {"proves the key, thirty days on", {borrado, 0, std::nullopt, proved}, ended, true, false, false},
      {"no proof, thirty days on", {borrado, 0}, ended, false, false, false},
  };
  for (const auto& c : cases) {
    const auto page = ok(prepare_history_page(store(), kAuthor, {}, c.request, {2000, 4'194'304}, nullptr, {}, c.now));
    if (!c.leaves && !c.deleted) {
      EXPECT_EQ(page.response, HistorySyncResponse{}) << c.name;
      EXPECT_EQ(page.shape, "vacía") << c.name;
      continue;
    }
    EXPECT_EQ(page.shape, "salidas") << c.name;
    const auto people = decode_page_people(page.response.people).value();
    EXPECT_EQ(people.leaves.empty(), !c.leaves) << c.name;
    EXPECT_EQ(people.deletion, c.deleted ? encode_delete_group_signal(deletion) : Bytes{}) << c.name;
    EXPECT_EQ(people.origin, c.origin ? std::optional(origin) : std::nullopt) << c.name;
  }
  const DeleteGroupSignal of_chat{"chat-1", kChatPeer.to_bytes(), 1600, Bytes(64, 8)};
  ASSERT_TRUE(keep_group_deletion(store(), of_chat, kKeptAt));
  const auto chat_page =
      ok(prepare_history_page(store(), kAuthor, {}, {"chat-1", 0}, {2000, 4'194'304}, nullptr, {}, kKeptAt));
  EXPECT_EQ(chat_page.response, HistorySyncResponse{}) << "a private chat is never a group gone";
}

// Votes and withdrawals take at most half of an answer's budget, so the rows it is for still go,
// and none of their lists grows past what a reader takes.
TEST_F(HistoryPageServerTest, VotesLeaveTheRowsTheirRoom) {
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(add_like(store(), {"l" + std::to_string(i), "m1000", "grupo-1", nth_peer(100 + i).to_base58(), 0.5,
                                   1500 + i, Bytes(64, 1)}));
  }
  const RequesterAudience member{false, std::nullopt, true};
  const auto page = ok(prepare_history_page(store(), kAuthor, member, {"grupo-1", 0}, {2000, 8192}));
  EXPECT_GT(page.response.likes.size(), 0u);
  EXPECT_LE(page.response.likes.size(), 4096u);
  EXPECT_EQ(page.rows, 3u);
  EXPECT_LE(page.bytes, 8192u);
}

// The serving road: admission on the caller's thread, the preparation behind the permit.
class PageServingTest : public HistoryPageServerTest {
 protected:
  void SetUp() override {
    HistoryPageServerTest::SetUp();
    serving.store = store_handle();
    serving.timers = timers;
    serving.permit = PreparationPermit::create([this](std::function<void()> job) { deferred.push_back(std::move(job)); });
  }
  SqliteStorePtr store_handle() {
    auto handle = std::shared_ptr<SqliteStore>(&store(), [](SqliteStore*) {});
    return handle;
  }
  void ask(const p2p::PeerId& who, bool metered = false, bool waiting = true) {
    serve_history_request(serving, facts(), {who, {"grupo-1", 0}, metered, 1'000'000},
                          {[waiting] { return waiting; }, [this](HistorySyncResponse r) { answers.push_back(r); }});
  }
  void run_deferred() {
    auto jobs = std::move(deferred);
    for (auto& job : jobs) job();
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  HistoryServeState serving;
  std::vector<std::function<void()>> deferred;
  std::vector<HistorySyncResponse> answers;
};

TEST_F(PageServingTest, AdmittedPagesAreAnsweredOneAfterTheOtherAndReleaseTheirClass) {
  ask(kAuthor);
  ask(kCreator);
  EXPECT_EQ(serving.limiters.pages->in_flight(RequesterClass::Otro), 2u);
  ask(kStranger);  // a third "otro" while two wait: refused, never answered
  run_deferred();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(unpack_messages(answers[0].messages).size(), 3u);
  EXPECT_EQ(serving.limiters.pages->in_flight(RequesterClass::Otro), 0u);
}

TEST_F(PageServingTest, RefusedOrAbandonedRequestsGetNoAnswer) {
  ask(kAuthor, /*metered=*/true);
  ask(kCreator, false, /*waiting=*/false);
  run_deferred();
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(serving.limiters.pages->in_flight(RequesterClass::Otro), 0u);
  for (int i = 0; i < 12; ++i) {
    ask(kStranger);
    run_deferred();
  }
  EXPECT_EQ(answers.size(), 12u);
  ask(kStranger);
  run_deferred();
  EXPECT_EQ(answers.size(), 12u) << "the thirteenth inside the window is refused for its rate";
}

// Anybody who knows a group's id can ask for its pages as often as it likes: strangers filling
// their class's two places, and asking on, never take a place of the group's members, who have
// places of their own; a member asks as "miembro" only about its own group.
TEST_F(PageServingTest, AStrangersChurnNeverTakesAMembersPlace) {
  const p2p::PeerId other_stranger = nth_peer(8);
  RequesterFacts with_members = facts();
  with_members.is_member = [](const p2p::PeerId& peer, std::string_view group) {
    return peer == kAuthor && group == "grupo-1";
  };
  auto ask_as = [&](const p2p::PeerId& who, std::string group = "grupo-1") {
    serve_history_request(serving, with_members, {who, {std::move(group), 0}, false, 1'000'000},
                          {[] { return true; }, [this](HistorySyncResponse r) { answers.push_back(r); }});
  };
  for (int round = 0; round < 5; ++round) {
    ask_as(kStranger);
    ask_as(other_stranger);
  }
  EXPECT_EQ(serving.limiters.pages->in_flight(RequesterClass::Otro), 2u) << "the strangers' two places, the rest refused";
  ask_as(kAuthor);
  ask_as(kAuthor);
  EXPECT_EQ(serving.limiters.pages->in_flight(RequesterClass::Miembro), 2u) << "the member is admitted beside them";
  ask_as(kAuthor, "chat-1");
  EXPECT_EQ(serving.limiters.pages->in_flight(RequesterClass::Otro), 2u)
      << "about another group it is anybody: refused, the strangers hold the places";
  run_deferred();
  EXPECT_EQ(answers.size(), 4u) << "two strangers' pages and the member's two";
  EXPECT_EQ(serving.limiters.pages->in_flight(RequesterClass::Miembro), 0u);
}

TEST(PageServingText, RefusalReasonsAndServedLine) {
  EXPECT_EQ(page_refusal_reason({2, 3, RefusalKind::ClassCap, true}, RequesterClass::Otro),
            "tope de cola: 2 en curso de la clase, tope 2");
  EXPECT_EQ(page_refusal_reason({0, 13, RefusalKind::Rate, true}, RequesterClass::Otro),
            "ritmo: 13 páginas pedidas en 60 s, tope 12");
  EXPECT_EQ(page_refusal_reason({0, 0, RefusalKind::Metered, true}, RequesterClass::Infra),
            "red medida: con datos no se sirve historial");
  using std::chrono::milliseconds;
  EXPECT_FALSE(served_slowly(milliseconds(300), milliseconds(700)));
  EXPECT_TRUE(served_slowly(milliseconds(400), milliseconds(700)));
  EXPECT_FALSE(served_slowly(std::chrono::nanoseconds(1'000'000'000), {}));
  const auto peer = nth_peer(9);
  const auto tail = peer.to_base58().substr(peer.to_base58().size() - 8);
  EXPECT_EQ(format_served_page_line(peer, RequesterClass::Hermano, "ñandú-grupo-largo", 5, 900, milliseconds(12),
                                    milliseconds(3), "abierta"),
            "[SYNC-SERVE] " + tail + " hermano ñandú-gr filas=5 bytes=900 en 12 ms cola=3 forma=abierta");
}

TEST(ClassifyRequester, ClassBySetsAudienceByRegistry) {
  struct Case {
    const char* name;
    p2p::PeerId requester;
    bool sibling, nerve;
    RequesterClass klass;
    bool own_device;
    Bytes proof = {};
  };
  const Bytes good{1, 2, 3}, bad{1, 2, 4};
  const Case cases[] = {
      {"sibling with a valid certificate", kPageOwnDevice, true, false, RequesterClass::Hermano, true},
      {"sibling the registry no longer vouches for", kStranger, true, false, RequesterClass::Hermano, false},
      {"nerve", kAuthor, false, true, RequesterClass::Infra, false},
      {"proven device outside the sibling map", kPageOwnDevice, false, false, RequesterClass::Otro, true},
      {"the node itself, whatever the registry says", kSelf, true, false, RequesterClass::Hermano, false},
      {"a member of the group asked about", kAuthor, false, false, RequesterClass::Miembro, false},
      {"a member that is a Nerve node too", kAuthor, false, true, RequesterClass::Infra, false},
      {"a reader whose proof of the key checks", kStranger, false, false, RequesterClass::Miembro, false, good},
      {"a member by its rows whose proof checks too", kAuthor, false, false, RequesterClass::Miembro, false, good},
      {"a reader whose proof does not check", kStranger, false, false, RequesterClass::Otro, false, bad},
      {"a reader without a proof", kStranger, false, false, RequesterClass::Otro, false},
      {"a sibling with a proof is a sibling", kPageOwnDevice, true, false, RequesterClass::Hermano, true, good},
  };
  for (const auto& c : cases) {
    RequesterFacts f = facts();
    f.is_sibling = [&c](const p2p::PeerId&) { return c.sibling; };
    f.is_nerve = [&c](const p2p::PeerId&) { return c.nerve; };
    f.account_of = [](const p2p::PeerId& p, std::uint64_t) { return p == kPageOwnDevice || p == kSelf ? kOwnAccount : p; };
    f.is_member = [](const p2p::PeerId& p, std::string_view group) {
      return group == "grupo-1" && (p == kAuthor || p == kSelf);
    };
    f.proves_member = [&good](const p2p::PeerId& p, std::string_view group, ByteView proof) {
      return (p == kStranger || p == kAuthor) && group == "grupo-1" && Bytes(proof.begin(), proof.end()) == good;
    };
    const auto who = classify_requester(f, c.requester, 10, "grupo-1", c.proof);
    EXPECT_EQ(who.klass, c.klass) << c.name;
    EXPECT_EQ(who.audience.own_device, c.own_device) << c.name;
    EXPECT_EQ(who.audience.member, c.klass == RequesterClass::Miembro) << c.name << ": reads the group's votes";
    EXPECT_EQ(who.audience.key_proven, c.proof == good && c.klass == RequesterClass::Miembro)
        << c.name << ": reads a private chat it holds the key of";
  }
  RequesterFacts f = facts();
  f.is_member = [](const p2p::PeerId&, std::string_view) { return true; };
  EXPECT_EQ(classify_requester(f, kAuthor, 10).klass, RequesterClass::Otro) << "no group asked about (a round)";
  EXPECT_EQ(classify_requester(facts(), kAuthor, 10, "grupo-1").klass, RequesterClass::Otro) << "no member test";
}

}  // namespace
}  // namespace corvetail::core
