// What one item of the user's inbox becomes, on a real store: each rule of a chat request and
// of an accept as one table, a request that crosses the user's own to the same person, and the
// limits of pending requests (100 people in all, 25 through one group or one chat link).
#include "app/pchat/requests/inbox_item_apply.hpp"

#include <gtest/gtest.h>

#include "core/records/group.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"
#include "tests/app/pchat/requests/inbox_items_fixture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;

// Flattens an outcome into one line, so that a table row can hold its expected result as plain
// text. The parts of a Request come in a fixed order, for example "Request new superseded 2". An
// outcome matched by none of the branches reads "StoreFailed", so a kind added to the variant
// without a branch here would be reported under that name.
std::string describe(const InboxItemOutcome& outcome) {
  using namespace inbox_outcome;
  if (const auto* r = std::get_if<Request>(&outcome)) {
    return std::string("Request") + (r->is_new ? " new" : "") + (r->changed ? " changed" : "") +
           (r->superseded.empty() ? "" : " superseded " + std::to_string(r->superseded.size()));
  }
  if (const auto* a = std::get_if<Accepted>(&outcome)) return a->changed ? "Accepted changed" : "Accepted";
  if (const auto* d = std::get_if<Discard>(&outcome)) return "Discard " + std::string(inbox_item_reason_name(d->reason));
  if (const auto* k = std::get_if<Keep>(&outcome)) return "Keep " + std::string(inbox_item_reason_name(k->reason));
  if (const auto* x = std::get_if<Crossed>(&outcome)) return x->theirs_stays ? "Crossed, theirs stays" : "Crossed, ours stays";
  return "StoreFailed";
}

// The same bytes link_request puts into via_proof. The two must stay equal, or the requests made
// there would point at a link these tests never store.
const Bytes kLinkToken(16, 0x99);

// Kept apart from the gtest class so that a table test can build a fresh bench, with its own
// store, for each row. InboxItemApplyTest inherits it too, which gives the longer tests the same
// helpers on a single store.
struct ApplyBench : ServiceFixture {
  core::SqliteStore& db() { return *store; }
  std::shared_ptr<const InboxKeys> keys() { return service->current_inbox_keys(); }

  // Hands one item over as if it had arrived `age` seconds before the bench's clock. Node and id
  // together say which copy it is: a repeated call with the defaults is the same copy again, while
  // another node or id makes a further one.
  InboxItemOutcome apply(const Bytes& blob, std::string node = "http://a", std::string id = "i1", std::int64_t age = 10) {
    const core::NodeItem item{std::move(node), keys()->inbox.address, id};
    return apply_inbox_item(*service, item, InboxItem{id, blob, env->now - age}, *keys(), env->now, kTestProofCheck);
  }
  // Stores the link that link_request names. An expires_at of 0 stands for a link without an end,
  // as the plain permanent link shows. The ASSERT leaves just this helper when it fails, and the
  // calling test runs on.
  void add_link(std::int64_t kind, bool used = false, std::int64_t expires_at = 0) {
    core::ChatLinkRow link{kLinkToken, 1, kind, 0, expires_at, used, false};
    ASSERT_TRUE(core::insert_chat_link(db(), link));
  }
  // Gives the group a key as well as a row. The key's content is free, because kTestProofCheck
  // looks at nothing but the request's via_proof.
  void add_group(const std::string& id, const std::string& name) {
    core::Group group;
    group.id = id;
    group.name = name;
    ASSERT_TRUE(core::upsert_group(db(), group));
    ASSERT_TRUE(core::upsert_group_key(db(), id, std::string(64, 'a'), 1));
  }
  // Builds the row without inserting it, so that a case can first change its id, state or maker.
  // It is a chat this user began and the other side has not answered yet. Seed 50 is this device's
  // own pseudonym in it, which the BadAccept row relies on.
  core::DirectChatRow started_chat(std::uint8_t with) {
    core::DirectChatRow chat;
    chat.chat_id = chat_hex(0x11);
    chat.peer = samples::peer_of(samples::keypair(with));
    chat.my_pseudo = samples::peer_of(samples::keypair(50));
    chat.name = "Bea antes";
    chat.state = 1;
    chat.created_by_me = true;
    return chat;
  }
  std::optional<core::ChatRequestRow> stored(std::uint8_t chat) { return core::get_chat_request(db(), chat_hex(chat)).value(); }
  // Needs a request filed under that chat id: stored() is dereferenced without a check.
  std::size_t copies(std::uint8_t chat) { return core::parse_node_item_list(stored(chat)->node_items).size(); }
  std::optional<std::string> config(const std::string& key) { return core::get_config(db(), key).value(); }
};

class InboxItemApplyTest : public ::testing::Test, public ApplyBench {};

TEST_F(InboxItemApplyTest, EachRuleOfAChatRequestAndOfAnAccept) {
  // The item is a function rather than ready bytes, because sealing needs the inbox key of a bench
  // that does not exist until the row runs.
  struct Case {
    std::string name;
    std::function<void(ApplyBench&)> arrange;
    std::function<Bytes(ApplyBench&)> item;
    std::string expected;
    std::int64_t age = 10;
  };
  auto link_item = [](std::uint8_t from, std::uint8_t chat) {
    return [=](ApplyBench& t) { return sealed_request(*t.service, link_request(from, chat), from); };
  };
  // "holds" gives the one proof kTestProofCheck accepts, and any other word gives one it refuses.
  // The inner lambda keeps a view of the text, which is fine for string literals but would dangle
  // with a temporary string.
  auto group_item = [](std::string_view proof_holds) {
    return [=](ApplyBench& t) {
      auto request = samples::request();
      request.via_proof = proof_holds == "holds" ? kTestGroupProof : Bytes(32, 0x45);
      return sealed_request(*t.service, request, 1);
    };
  };
  auto permanent = [](ApplyBench& t) { t.add_link(core::link_kind::permanent); };
  auto group = [](ApplyBench& t) { t.add_group(hex_encode(Bytes(16, 0x33)), "Montaña"); };
  // The seed chooses the pseudonym named in the accept, not its signer. Seed 3 signs throughout,
  // which is the person started_chat(3) waits for, so these rows differ in pseudonym and chat
  // state alone.
  auto accept_from = [](std::uint8_t pseudo_seed, std::string name = "Bea") {
    return [=](ApplyBench& t) {
      auto accept = samples::accept();
      accept.accepter_pseudo = samples::peer_of(samples::keypair(pseudo_seed));
      accept.accepter_name = name;
      return sealed_accept(*t.service, accept, 3);
    };
  };
  auto chat_started = [](ApplyBench& t) { ASSERT_TRUE(core::insert_direct_chat(t.db(), t.started_chat(3))); };
  const Case cases[] = {
      {"through a permanent link", permanent, link_item(1, 0x11), "Request new"},
      {"through a group whose proof holds", group, group_item("holds"), "Request new"},
      {"through a group whose proof fails", group, group_item("fails"), "Discard NoCredential"},
      {"groups refused by the setting", [&](ApplyBench& t) {
         group(t);
         // The proof itself holds here, so the refusal comes from the setting. The value that
         // refuses is "0"; the next row shows that "false" leaves groups allowed.
         ASSERT_TRUE(core::set_config(t.db(), "pchat:allow_from_groups", "0"));
       }, group_item("holds"), "Discard NoCredential"},
      {"\"false\" does not refuse groups", [&](ApplyBench& t) {
         group(t);
         ASSERT_TRUE(core::set_config(t.db(), "pchat:allow_from_groups", "false"));
       }, group_item("holds"), "Request new"},
      {"a group that is a private chat here vouches for nothing", [&](ApplyBench& t) {
         group(t);
         auto chat = t.started_chat(9);
         // Gives the private chat the very id of the group the request names. The request is then
         // kept while young, as with an unknown group, although its proof would hold.
         chat.chat_id = hex_encode(Bytes(16, 0x33));
         ASSERT_TRUE(core::insert_direct_chat(t.db(), chat));
       }, group_item("holds"), "Keep NoCredential"},
      {"an unknown group, young", nullptr, group_item("holds"), "Keep NoCredential", 1'799},
      {"an unknown group, a day old", nullptr, group_item("holds"), "Discard NoCredential", 86'400},
      {"an unknown link, older than the account state", [](ApplyBench& t) {
         // The item arrived at now - 1800 and the account state dates from now - 1499, which is
         // 301 seconds later. That is past the margin of 300, so the state is taken to know the
         // user's links and the item goes.
         ASSERT_TRUE(core::set_config(t.db(), "acct:fresh_at", std::to_string(t.env->now - 1'800 + 301)));
       }, link_item(1, 0x11), "Discard NoCredential", 1'800},
      {"an unknown link, the account state not much later", [](ApplyBench& t) {
         // Exactly 300 seconds between arrival and account state is still within the margin, so
         // the item waits.
         ASSERT_TRUE(core::set_config(t.db(), "acct:fresh_at", std::to_string(t.env->now - 1'800 + 300)));
       }, link_item(1, 0x11), "Keep NoCredential", 1'800},
      {"an unknown link, young whatever the account state says", [](ApplyBench& t) {
         // The account state is 1799 seconds later than the item, far beyond the margin, yet the
         // item stays: under 1800 seconds of age the state's time does not count.
         ASSERT_TRUE(core::set_config(t.db(), "acct:fresh_at", std::to_string(t.env->now)));
       }, link_item(1, 0x11), "Keep NoCredential", 1'799},
      {"a used single-use link", [](ApplyBench& t) { t.add_link(core::link_kind::single, true); },
       link_item(1, 0x11), "Discard NoCredential"},
      {"a used permanent link", [](ApplyBench& t) { t.add_link(core::link_kind::permanent, true); },
       link_item(1, 0x11), "Request new"},
      {"a link expiring now", [](ApplyBench& t) { t.add_link(core::link_kind::permanent, false, t.env->now); },
       link_item(1, 0x11), "Discard NoCredential"},
      {"a link expiring a second later", [](ApplyBench& t) {
         // Together with the row before, this fixes the bound: a link has expired once the clock
         // equals expires_at, and works up to the second before.
         t.add_link(core::link_kind::permanent, false, t.env->now + 1);
       }, link_item(1, 0x11), "Request new"},
      {"from this user", permanent, [](ApplyBench& t) {
         auto request = link_request(1, 0x11);
         // sealed_request signs with a seeded key, but this row needs this device's own identity
         // as both requester and signer. It therefore signs and seals by hand; with a signer that
         // did not match, the item would not get as far as the SelfRequest rule.
         request.requester_peer = t.env->host_own_peer_id();
         EXPECT_TRUE(core::sign_chat_request(request, t.env->identity));
         return core::seal_inbox_item(1, core::inbox_item_tag::request, t.keys()->kem.public_key(),
                                      core::encode_chat_request_v1(request)).value();
       }, "Discard SelfRequest"},
      {"from a blocked person", [&](ApplyBench& t) {
         permanent(t);
         // The block names the requester's peer id, while the link still works, so the outcome
         // shows that a block outweighs a valid way in.
         ASSERT_TRUE(core::block_peer(t.db(), samples::peer_of(samples::keypair(1)), "X", 1));
       }, link_item(1, 0x11), "Discard Blocked"},
      {"a chat id a group has", [&](ApplyBench& t) {
         permanent(t);
         t.add_group(chat_hex(0x11), "Otro");
       }, link_item(1, 0x11), "Discard ChatExists"},
      {"from someone this user chats with", [&](ApplyBench& t) {
         permanent(t);
         auto chat = t.started_chat(1);
         // The chat has another id than the request's 0x11, so the match is by person. It also has
         // to be active: a chat still waiting for this person's answer would make the request a
         // crossing one.
         chat.chat_id = chat_hex(0x12);
         chat.state = core::kDirectChatActive;
         ASSERT_TRUE(core::insert_direct_chat(t.db(), chat));
       }, link_item(1, 0x11), "Discard HasChat"},
      {"a chat id another person asked with", [&](ApplyBench& t) {
         permanent(t);
         // Seed 2 takes chat id 0x11 first. This copy goes in as "i1" and the item under test as
         // "i2", so the second is refused for its sender and not taken for a copy already listed.
         ASSERT_TRUE(t.apply(link_item(2, 0x11)(t)).index() == 0);
       }, link_item(1, 0x11), "Discard OtherSender"},
      {"an answered request", [&](ApplyBench& t) {
         permanent(t);
         ASSERT_TRUE(t.apply(link_item(1, 0x11)(t)).index() == 0);
         // Without an answer the repeated item would count as one more copy of a pending request.
         // Once the status is set it is discarded.
         ASSERT_TRUE(core::set_chat_request_status(t.db(), chat_hex(0x11), 1));
       }, link_item(1, 0x11), "Discard Resolved"},
      {"one byte flipped", permanent, [&](ApplyBench& t) {
         auto blob = link_item(1, 0x11)(t);
         // Damage inside the sealed part can't heal with time, so the item is discarded at once
         // even though it is young.
         blob[1'200] ^= 1;
         return blob;
       }, "Discard Unreadable"},
      {"an unknown kind of item, young", nullptr, [&](ApplyBench& t) {
         auto blob = link_item(1, 0x11)(t);
         // The first byte tells the kind of item, 1 for a request and 2 for an accept. An unknown
         // kind is kept while young, unlike a damaged item of a known kind.
         blob[0] = 3;
         return blob;
       }, "Keep UnknownVersion"},
      {"the other side's accept", chat_started, accept_from(4), "Accepted changed"},
      {"an accept with this device's own pseudonym", chat_started, accept_from(50), "Discard BadAccept"},
      {"an accept naming this user's peer as pseudonym", chat_started, [](ApplyBench& t) {
         auto accept = samples::accept();
         accept.accepter_pseudo = t.env->host_own_peer_id();
         return sealed_accept(*t.service, accept, 3);
       }, "Discard BadAccept"},
      {"an accept from someone else", chat_started, [](ApplyBench& t) {
         auto accept = samples::accept();
         // Peer and signing seed are both 7, so the signature is good and the accept fails because
         // the chat waits for the person of seed 3.
         accept.accepter_peer = samples::peer_of(samples::keypair(7));
         return sealed_accept(*t.service, accept, 7);
       }, "Discard BadAccept"},
      {"an accept for a chat not known yet", nullptr, accept_from(4), "Keep NotMyChat"},
      {"an accept for a chat started by the other side", [](ApplyBench& t) {
         auto chat = t.started_chat(3);
         // An accept can complete a chat this user began and no other. As the chat is known here,
         // waiting would change nothing, so the item is discarded, whereas one for an unknown chat
         // is kept.
         chat.created_by_me = false;
         ASSERT_TRUE(core::insert_direct_chat(t.db(), chat));
       }, accept_from(4), "Discard NotMyChat"},
      {"an accept for a blocked chat", [](ApplyBench& t) {
         auto chat = t.started_chat(3);
         chat.state = core::kDirectChatBlocked;
         ASSERT_TRUE(core::insert_direct_chat(t.db(), chat));
       }, accept_from(4), "Discard NotMyChat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyBench t;
    // Rows with nullptr need nothing prepared, and calling an empty std::function would throw.
    if (c.arrange) c.arrange(t);
    // The item is built before apply runs, and on the arranged bench, so it is sealed to that
    // bench's inbox key. The id "i2" keeps it apart from anything an arrangement applied under the
    // default "i1".
    EXPECT_EQ(describe(t.apply(c.item(t), "http://a", "i2", c.age)), c.expected);
  }
}

// The person the user waits on asks too: the smaller chat id stays. Their request must be meant
// for this user, but needs no link that still works, nor the groups switch.
TEST_F(InboxItemApplyTest, ARequestOfThePersonTheUserWaitsOnCrossesTheUsersOwn) {
  struct Case {
    std::string name;
    std::uint8_t own_chat;
    std::function<void(ApplyBench&)> arrange;
    std::function<Bytes(ApplyBench&)> item;
    std::string expected;
    std::int64_t own_made_after = 0;  // the user's chat made this long after their request
  };
  // Their chat id is 0x20 in every row, so an own chat of 0x30 loses to it and one of 0x10 wins.
  auto through_link = [](ApplyBench& t) { return sealed_request(*t.service, link_request(1, 0x20), 1); };
  auto through_group = [](std::string_view proof_holds) {
    return [=](ApplyBench& t) {
      auto request = samples::request();
      request.chat_id = Bytes(16, 0x20);
      request.via_proof = proof_holds == "holds" ? kTestGroupProof : Bytes(32, 0x45);
      return sealed_request(*t.service, request, 1);
    };
  };
  auto link = [](std::int64_t kind, bool used, bool revoked) {
    // Inserts the row directly because add_link has no way to mark a link as revoked.
    return [=](ApplyBench& t) { ASSERT_TRUE(core::insert_chat_link(t.db(), {kLinkToken, 1, kind, 0, 0, used, revoked})); };
  };
  auto group = [](ApplyBench& t) { t.add_group(hex_encode(Bytes(16, 0x33)), "Montaña"); };
  const Case cases[] = {
      {"their chat id smaller", 0x30, link(core::link_kind::permanent, false, false), through_link, "Crossed, theirs stays"},
      {"their chat id larger", 0x10, link(core::link_kind::permanent, false, false), through_link, "Crossed, ours stays"},
      {"through this user's link used up", 0x30, link(core::link_kind::single, true, false), through_link,
       "Crossed, theirs stays"},
      {"through this user's revoked link", 0x10, link(core::link_kind::single, false, true), through_link,
       "Crossed, ours stays"},
      {"through a link that is none of this user's: handed on", 0x30, nullptr, through_link, "Discard HasChat"},
      {"through a group whose proof holds", 0x30, group, through_group("holds"), "Crossed, theirs stays"},
      {"through a group whose proof fails", 0x30, group, through_group("fails"), "Discard HasChat"},
      {"groups refused by the setting", 0x30, [&](ApplyBench& t) {
         group(t);
         ASSERT_TRUE(core::set_config(t.db(), "pchat:allow_from_groups", "0"));
       }, through_group("holds"), "Crossed, theirs stays"},
      {"made a day before the user's own", 0x30, link(core::link_kind::permanent, false, false), through_link,
       "Crossed, theirs stays", 86'400},
      {"made more than a day before: a copy posted again", 0x30, link(core::link_kind::permanent, false, false),
       through_link, "Discard HasChat", 86'401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyBench t;
    if (c.arrange) c.arrange(t);
    auto own = t.started_chat(1);
    own.chat_id = chat_hex(c.own_chat);
    // The day's limit compares the times at which the two requests were made, not when the item
    // arrived. With 86,400 seconds between them they still cross; with 86,401 theirs is treated
    // like a request from someone the user already has a chat with.
    own.created_at = static_cast<std::int64_t>(samples::request().created_at) + c.own_made_after;
    ASSERT_TRUE(core::insert_direct_chat(t.db(), own));
    const auto outcome = t.apply(c.item(t));
    EXPECT_EQ(describe(outcome), c.expected);
    const auto* crossed = std::get_if<inbox_outcome::Crossed>(&outcome);
    if (!crossed) {
      // An outcome other than Crossed must leave no row behind, or their request would show up as
      // pending beside the user's own waiting chat.
      EXPECT_FALSE(t.stored(0x20)) << "nothing filed";
      continue;
    }
    EXPECT_EQ(crossed->own_chat_id, chat_hex(c.own_chat));
    EXPECT_EQ(crossed->their_chat_id, chat_hex(0x20));
    EXPECT_EQ(crossed->reply_inbox_addr, Bytes(24, 0x55)) << "where the user's request would go again";
    EXPECT_EQ(t.stored(0x20).has_value(), crossed->theirs_stays) << "only the request that stays is filed";
  }
}

TEST_F(InboxItemApplyTest, CopiesOfOneRequestAreListedOnceEachAndOlderOnesChangeNothingElse) {
  add_link(core::link_kind::permanent);
  // Sealed once and applied several times, so the copies on different nodes are the same bytes.
  const auto first = sealed_request(*service, link_request(1, 0x11), 1);
  EXPECT_EQ(describe(apply(first, "http://a")), "Request new");
  EXPECT_EQ(config("pchat:reply:" + chat_hex(0x11)), hex_encode(Bytes(24, 0x55)) + ":" + hex_encode(Bytes(1216, 0x66)));
  EXPECT_EQ(stored(0x11)->received_at, env->now);
  EXPECT_EQ(describe(apply(first, "http://a")), "Request") << "the same item again";
  EXPECT_EQ(describe(apply(first, "http://b")), "Request") << "the copy on a second node";
  EXPECT_EQ(copies(0x11), 2u);

  // Moves the clock so that the checks below can tell the first arrival from the later ones.
  env->now += 100;
  auto older = link_request(1, 0x11);
  // One second older by its own record, though it arrives later. Its place is still listed, which
  // brings the copies to three, but preview, reply inbox and arrival time stay as they were.
  older.created_at -= 1;
  older.preview = core::Preview{core::preview_kind::text, "antes", {}};
  older.reply_inbox_addr = Bytes(24, 0x56);
  EXPECT_EQ(describe(apply(sealed_request(*service, older, 1), "http://c")), "Request");
  EXPECT_EQ(stored(0x11)->preview_text, "hola") << "an older copy keeps the stored content";
  EXPECT_EQ(stored(0x11)->received_at, env->now - 100);
  EXPECT_TRUE(config("pchat:reply:" + chat_hex(0x11))->starts_with(hex_encode(Bytes(24, 0x55))));
  EXPECT_EQ(copies(0x11), 3u);

  auto newer = link_request(1, 0x11);
  newer.created_at += 5;
  newer.preview = core::Preview{core::preview_kind::text, "¿hablamos?", {}};
  EXPECT_EQ(describe(apply(sealed_request(*service, newer, 1), "http://d")), "Request changed");
  // Requests expire by received_at, so a newer copy may update the content but must not prolong
  // the request's life.
  EXPECT_EQ(stored(0x11)->received_at, env->now - 100) << "the first arrival stays";

  auto row = *stored(0x11);
  std::vector<core::NodeItem> many;
  // Fills the list to its limit of 256 copies. A further place is then refused, while an entry
  // already in the list, such as node 7 with id "x", is still recognized because it adds nothing.
  for (int i = 0; i < 256; ++i) many.push_back({"http://n" + std::to_string(i), keys()->inbox.address, "x"});
  row.node_items = core::encode_node_item_list(many);
  ASSERT_TRUE(core::upsert_chat_request(db(), row));
  EXPECT_EQ(describe(apply(first, "http://e")), "Discard TooManyCopies");
  EXPECT_EQ(describe(apply(first, "http://n7", "x")), "Request") << "an entry already listed";
}

TEST_F(InboxItemApplyTest, ANewRequestOfTheSamePersonReplacesTheOldOneWhoseCopiesGoForDeletion) {
  add_link(core::link_kind::permanent);
  ASSERT_EQ(describe(apply(sealed_request(*service, link_request(1, 0x11), 1), "http://a", "i1")), "Request new");
  ASSERT_EQ(describe(apply(sealed_request(*service, link_request(1, 0x11), 1), "http://b", "i1")), "Request");
  const auto outcome = apply(sealed_request(*service, link_request(1, 0x12), 1), "http://a", "i2");
  ASSERT_EQ(describe(outcome), "Request new superseded 2");
  // The outcome carries every listed place of the replaced request. Its row is gone by then, so
  // this list is what the caller has left for deleting those copies from their nodes.
  EXPECT_EQ(std::get<inbox_outcome::Request>(outcome).superseded,
            (std::vector<core::NodeItem>{{"http://a", keys()->inbox.address, "i1"}, {"http://b", keys()->inbox.address, "i1"}}));
  EXPECT_FALSE(stored(0x11));
}

TEST_F(InboxItemApplyTest, PendingRequestsStopAtAHundredPeopleAndAtTwentyFiveThroughOneLinkOrGroup) {
  add_link(core::link_kind::permanent);
  // The seed doubles as chat id, which makes 25 different people with 25 different chats through
  // one link.
  for (std::uint8_t from = 1; from <= 25; ++from) {
    ASSERT_EQ(describe(apply(sealed_request(*service, link_request(from, from), from))), "Request new");
  }
  EXPECT_EQ(describe(apply(sealed_request(*service, link_request(26, 26), 26))), "Discard NoRoom") << "26th via the link";
  // Person 1 is already among the 25. The old request gives up its place to the new one, so the
  // count through the link stays at 25.
  EXPECT_EQ(describe(apply(sealed_request(*service, link_request(1, 200), 1))), "Request new superseded 1")
      << "a person through the link replaces its own request";

  add_group(hex_encode(Bytes(16, 0x33)), "Montaña");
  auto through_group = [&](std::uint8_t from, std::uint8_t chat) {
    auto request = samples::request();
    request.requester_peer = samples::peer_of(samples::keypair(from));
    request.chat_id = Bytes(16, chat);
    request.via_proof = kTestGroupProof;
    return describe(apply(sealed_request(*service, request, from)));
  };
  // These 25 come through the group, so the full link does not hinder them. The total is now 50
  // people.
  for (std::uint8_t from = 101; from <= 125; ++from) ASSERT_EQ(through_group(from, from), "Request new");
  EXPECT_EQ(through_group(126, 126), "Discard NoRoom") << "26th via the group";
  EXPECT_EQ(stored(101)->via_group_name, "Montaña") << "the name this device knows the group by";

  // Fill to 100 people with requests through links of their own.
  for (std::uint8_t from = 130; from < 180; ++from) {
    auto token = Bytes(16, 0x01);
    // A token of its own for each person keeps the limit per link out of the way. The 50 seeds
    // from 130 to 179 bring the total to 25 + 25 + 50 = 100.
    token[0] = from;
    ASSERT_TRUE(core::insert_chat_link(db(), {token, from, core::link_kind::permanent, 0, 0, false, false}));
    auto request = link_request(from, from);
    request.via_proof = token;
    // Printed as int because a std::uint8_t would come out as a character.
    ASSERT_EQ(describe(apply(sealed_request(*service, request, from))), "Request new") << int(from);
  }
  // A link nobody has used yet, so that NoRoom can come from nothing but the limit of 100 people.
  auto token = Bytes(16, 0xF0);
  ASSERT_TRUE(core::insert_chat_link(db(), {token, 1, core::link_kind::permanent, 0, 0, false, false}));
  auto stranger = link_request(0xF0, 0xF0);
  stranger.via_proof = token;
  EXPECT_EQ(describe(apply(sealed_request(*service, stranger, 0xF0))), "Discard NoRoom") << "a 101st person";
  // Person 150 is one of the hundred and asks with a new chat id. The replaced request is left out
  // of the count, which leaves 99 others and room for this one.
  auto known = link_request(150, 0xF1);
  known.via_proof = token;
  EXPECT_EQ(describe(apply(sealed_request(*service, known, 150))), "Request new superseded 1")
      << "one of the hundred asking anew is not counted against itself";
}

TEST_F(InboxItemApplyTest, AnAcceptCompletesTheChatOnceAndAnEmptyNameKeepsItsName) {
  ASSERT_TRUE(core::insert_direct_chat(db(), started_chat(3)));
  auto accept = samples::accept();
  // Two control characters and a space: nothing readable remains of such a name, so it counts as
  // empty and the chat keeps the one it had.
  accept.accepter_name = "\x01\x02 ";
  const auto blob = sealed_accept(*service, accept, 3);
  EXPECT_EQ(describe(apply(blob)), "Accepted changed");
  const auto chat = core::get_direct_chat(db(), chat_hex(0x11)).value();
  EXPECT_EQ(chat->state, 2);
  EXPECT_EQ(chat->peer_pseudo, samples::peer_of(samples::keypair(4)));
  EXPECT_EQ(chat->name, "Bea antes");
  EXPECT_EQ(describe(apply(blob)), "Accepted") << "the same accept again";

  auto renamed = samples::accept();
  // The pseudonym is the one already stored, so this accept is still valid after the chat is
  // complete, and what it changes is the name.
  EXPECT_EQ(describe(apply(sealed_accept(*service, renamed, 3))), "Accepted changed");
  EXPECT_EQ(core::get_direct_chat(db(), chat_hex(0x11)).value()->name, "Bea");
  auto other_pseudo = samples::accept();
  // Once an accept has set the other side's pseudonym it is fixed: a later accept naming another
  // is refused, even when the right person signed it.
  other_pseudo.accepter_pseudo = samples::peer_of(samples::keypair(5));
  EXPECT_EQ(describe(apply(sealed_accept(*service, other_pseudo, 3))), "Discard BadAccept");
}

}  // namespace
}  // namespace corvetail::app::pchat
