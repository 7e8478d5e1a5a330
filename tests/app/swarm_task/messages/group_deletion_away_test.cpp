// A member whose program was off while the creator deleted the group learns it from a program
// that took the deletion: that program keeps the creator's signed deletion after purging the group
// and hands it over on the page that starts an ask, and the member's saver deletes the group as
// the creator's word on the topic does, with the sends that waited there and a word for the
// interface. A deletion a member forges and passes on so counts for nothing. A member on the topic
// whom that program reaches outside gossip's mesh gets the deletion from it before it leaves. The
// word waits in the program for a page that was not open when it happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/runtime/block_on.hpp"
#include "app/shell/interface_events_relay.hpp"
#include "app/swarm_task/history/history_setup.hpp"
#include "app/swarm_task/messages/gossip_commands.hpp"
#include "core/history/history_page.hpp"
#include "core/crypto/member_proof.hpp"
#include "core/history/page_people.hpp"
#include "core/messaging/vote_standing.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/fake_gossip.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/groups/proven_group.hpp"

namespace corvetail::app::swarm_task {
namespace {

// A page of a program: its commands run on that program's store, and the events its open pages
// hear are recorded.
struct PageOf {
  explicit PageOf(const core::SqliteStorePtr& store) {
    env.state.store_cell->set(store);
    env.events = told;
  }
  /// The answer's JSON text, or its failure sentence.
  std::string call(CommandBody body, const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = block_on(body(env, CommandArgs("test", std::make_shared<const nlohmann::json>(args))),
                           std::chrono::seconds(20));
    if (!answer) return "no answer";
    return *answer ? **answer : answer->error();
  }

  std::shared_ptr<testing::RecordingEvents> told = std::make_shared<testing::RecordingEvents>();
  CommandEnv env{AppState(p2p::channel<SwarmCommand>(8).first, std::make_shared<p2p::ManualTimerSource>(),
                          downloads::make_download_parts)};
};

// The fixture's node is Dani's, away while Ana (the author) deleted Cuatro; Beto's program took
// the deletion from the topic.
class DeletionForTheAway : public testing::SwarmTaskTest {
 protected:
  void SetUp() override {
    beto.store = testing::open_test_store(beto_folder, core::testing::peer_id_of(beto_key));
    beto.own_peer_id = core::testing::peer_id_of(beto_key);
    beto.data_folder = beto_folder.path();
    beto.now_seconds = [this] { return now; };
    cuatro = core::testing::proven_group("Cuatro", core::testing::peer_id_of(author));
    topic = core::group_topic(cuatro.id);
    const auto first = author_message("hola", cuatro.id);  // its key is minted with it
    const auto key = core::get_group_key(*author_store, cuatro.id).value().value();
    for (const auto& store : {context.store, beto.store}) {
      ASSERT_TRUE(core::upsert_group(*store, cuatro));
      ASSERT_TRUE(core::upsert_group_key(*store, cuatro.id, key.key_hex, key.key_version));
    }
    deliver(first.envelope, topic);
  }
  /// Ana's deletion of Cuatro as her program publishes it, delivered to Beto's on the topic.
  core::DeleteGroupSignal beto_takes_the_deletion() {
    core::DeleteGroupSignal signal{cuatro.id, {}, now, {}};
    core::sign_delete_group(signal, author);
    p2p::gossipsub::event::Message delivery{
        author_peer, p2p::gossipsub::MessageId{Bytes{3}},
        p2p::gossipsub::GossipMessage{author_peer,
                                      envelope(13, core::encode_delete_group_signal(signal), author_peer.to_bytes()), 1,
                                      p2p::gossipsub::TopicHash{topic}}};
    handle_gossip_message(beto, delivery);
    return signal;
  }
  /// Dani's program meets Beto's: the page after now Beto's answers Dani's ask with, saved as
  /// Dani's saver saves it.
  void dani_meets_beto(std::int64_t beto_now) {
    const auto dani = p2p::PeerId::from_bytes(node_peer).value();
    auto page = core::prepare_history_page(*beto.store, dani, {}, {cuatro.id, static_cast<std::uint64_t>(now)},
                                           {2000, 4'194'304}, nullptr, {}, beto_now);
    ASSERT_TRUE(page);
    saved_from_beto(std::move(page->response));
  }
  void saved_from_beto(core::HistorySyncResponse response) {
    saved_on(context, std::move(response), p2p::PeerId::from_public_key(beto_key.public_key()));
  }
  /// `response`, answered by `from`, saved as the saver of `on`'s program saves it.
  void saved_on(const SwarmTaskContext& on, core::HistorySyncResponse response, const p2p::PeerId& from) {
    const auto saver = node_history_saver(on, timers, [](SavedPage) {}, [](p2p::BoxFuture<void>) {},
                                          [](const p2p::PeerId&) { return false; });
    PageReply page{{PageOrigin::Kind::Unowned, cuatro.id, now, std::nullopt, std::nullopt, std::nullopt},
                   std::move(response),
                   timers->now(),
                   from};
    save_history_reply(saver, HistoryReply{std::move(page)});
  }
  /// The page that starts `asker`'s ask of `store`'s program for Cuatro, with the proof of the
  /// key every member's ask carries.
  core::HistorySyncResponse first_page(core::SqliteStore& store, ByteView asker) {
    const auto key = core::group_proof_key(store, cuatro.id);
    EXPECT_TRUE(key);
    if (!key) return {};
    const auto proof = core::member_proof(key->key, cuatro.id, asker);
    auto page = core::prepare_history_page(
        store, p2p::PeerId::from_bytes(asker).value(), {},
        {cuatro.id, static_cast<std::uint64_t>(now), std::nullopt, Bytes(proof.begin(), proof.end())},
        {2000, 4'194'304}, nullptr, {}, now);
    EXPECT_TRUE(page);
    return page ? std::move(page->response) : core::HistorySyncResponse{};
  }
  /// Whether Dani's program still holds Cuatro or a row of it.
  bool dani_holds_cuatro() {
    return rows("SELECT COUNT(*) FROM groups WHERE id = '" + cuatro.id + "'") +
               rows("SELECT COUNT(*) FROM messages WHERE group_id = '" + cuatro.id + "'") >
           0;
  }

  core::Group cuatro;
  std::string topic;
  p2p::Keypair beto_key = core::testing::keypair_from_seed(4);
  corvetail::testing::TempFolder beto_folder;
  SwarmTaskContext beto;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
};

TEST_F(DeletionForTheAway, AProgramThatTookTheDeletionHandsItToTheMemberWhoWasAway) {
  const auto signal = beto_takes_the_deletion();
  ASSERT_FALSE(core::get_group(*beto.store, cuatro.id).value()) << "Beto's program took it";
  EXPECT_EQ(core::kept_group_deletion(*beto.store, cuatro.id, now).value(), signal) << "and keeps it, purged";

  // Dani is back: he still holds Cuatro and its text, and what he wrote there waits.
  ASSERT_TRUE(dani_holds_cuatro());
  ASSERT_EQ(context.live_outbox->enqueue(topic, LiveAudience::Group, "espera", Bytes{1, 2, 3}, now),
            LiveOutcome::Waiting);
  ASSERT_EQ(context.live_outbox->awaited(topic).sends, 1u);
  (void)queued_commands();
  now += 3600;
  dani_meets_beto(now);

  EXPECT_FALSE(dani_holds_cuatro());
  EXPECT_EQ(events->payloads("group-deleted"),
            std::vector<std::string>{R"({"group_id":")" + cuatro.id + R"(","name":"Cuatro","unsent":1})"});
  std::vector<std::string> told;
  for (const auto& command : queued_commands()) {
    if (const auto* forget = std::get_if<command::ForgetLiveTopic>(&command.value)) {
      told.push_back("forget " + forget->topic);
    }
    if (const auto* leave = std::get_if<command::Unsubscribe>(&command.value)) told.push_back("leave " + leave->topic);
  }
  EXPECT_EQ(told, (std::vector<std::string>{"forget " + topic, "leave " + topic}))
      << "the send that waited is dropped, then the topic left";
  EXPECT_EQ(core::kept_group_deletion(*context.store, cuatro.id, now).value(), signal)
      << "Dani's program passes it on in its turn";
}

// After Beto's program took Ana's deletion of Cuatro, Eva makes 300 groups, which Beto joins
// from her one invitation, and deletes them all: his program keeps each of her deletions as it
// keeps any it takes, more of them than a program keeps of groups it only held a copy of. (Kept
// here without the topic's road, whose log lines a budget shared by every test of the process
// counts.) Beto's program still keeps Cuatro's, and Dani, back an hour later and meeting only
// Beto's program, loses Cuatro.
TEST_F(DeletionForTheAway, AMembersDeletionOutlastsTheDeletionsOfManyOtherGroups) {
  constexpr int kOtherGroups = 300;
  static_assert(kOtherGroups > core::kKeylessDeletionsKept);
  const auto signal = beto_takes_the_deletion();
  const p2p::Keypair eva = core::testing::keypair_from_seed(5);
  const Bytes eva_peer = core::testing::peer_id_of(eva);
  for (int n = 0; n < kOtherGroups; ++n) {
    const auto group = core::testing::proven_group("Eva " + std::to_string(n), eva_peer);
    ASSERT_TRUE(core::upsert_group_key(*beto.store, group.id, std::string(64, 'a'), 1));
    now += 1;
    core::DeleteGroupSignal hers{group.id, {}, now, {}};
    core::sign_delete_group(hers, eva);
    ASSERT_TRUE(core::keep_group_deletion(*beto.store, hers, now, core::proven_origin(group)).value_or(false)) << n;
  }
  EXPECT_EQ(core::kept_group_deletion(*beto.store, cuatro.id, now).value(), signal) << "Beto's program keeps Cuatro's";

  now += 3600;
  dani_meets_beto(now);
  EXPECT_FALSE(dani_holds_cuatro());
  EXPECT_EQ(events->payloads("group-deleted").size(), 1u);
}

// Thirty days after Beto's program kept it, it hands nothing over: Dani, back later still,
// keeps the group.
TEST_F(DeletionForTheAway, AfterThirtyDaysTheKeptDeletionIsHandedToNobody) {
  (void)beto_takes_the_deletion();
  dani_meets_beto(now + core::kGroupDeletionKeptSeconds + 1);
  EXPECT_TRUE(dani_holds_cuatro());
  EXPECT_TRUE(events->payloads("group-deleted").empty());
}

// Beto, a member, signs a deletion of Cuatro in his own name, and passes on one in Ana's name
// signed with his own key: neither deletes it on Dani's program, nor is kept there to go further.
TEST_F(DeletionForTheAway, AMembersForgedDeletionDeletesNothing) {
  core::DeleteGroupSignal his{cuatro.id, {}, now, {}};
  core::sign_delete_group(his, beto_key);
  auto in_her_name = his;
  in_her_name.creator_peer_id = author_peer.to_bytes();
  for (const auto& forged : {his, in_her_name}) {
    core::PagePeople people;
    people.deletion = core::encode_delete_group_signal(forged);
    core::HistorySyncResponse response;
    response.people = core::encode_page_people(people);
    saved_from_beto(std::move(response));
  }
  EXPECT_TRUE(dani_holds_cuatro());
  EXPECT_TRUE(events->payloads("group-deleted").empty());
  EXPECT_FALSE(core::kept_group_deletion(*context.store, cuatro.id, now).value());
}

// Beto's program took Ana's deletion while its ask for Cuatro's history to Dani's program was on
// its way, and Ana's next text was still in flight to it: the page that comes back after the
// purge and the late text leave no row of Cuatro there.
TEST_F(DeletionForTheAway, AProgramThatDeletedTheGroupTakesNoRowOfItAgain) {
  const auto beto_peer = p2p::PeerId::from_public_key(beto_key.public_key());
  auto page = core::prepare_history_page(*context.store, beto_peer, {}, {cuatro.id, 0}, {2000, 4'194'304});
  ASSERT_TRUE(page);
  const auto late = author_message("tarde", cuatro.id);
  (void)beto_takes_the_deletion();
  auto beto_holds = [&] {
    auto reader = beto.store->acquire_read_connection();
    auto statement = reader->prepare("SELECT COUNT(*) FROM messages WHERE group_id = ?1");
    EXPECT_TRUE(statement && statement->bind(1, cuatro.id) && statement->step().value_or(false));
    return statement->column_int(0).value_or(-1);
  };
  ASSERT_EQ(beto_holds(), 0);

  const auto saver = node_history_saver(beto, timers, [](SavedPage) {}, [](p2p::BoxFuture<void>) {},
                                        [](const p2p::PeerId&) { return false; });
  save_history_reply(saver, HistoryReply{PageReply{
                                {PageOrigin::Kind::Unowned, cuatro.id, 0, std::nullopt, std::nullopt, std::nullopt},
                                std::move(page->response),
                                timers->now(),
                                p2p::PeerId::from_bytes(node_peer).value()}});
  EXPECT_EQ(beto_holds(), 0) << "the page's rows";
  handle_gossip_message(beto, p2p::gossipsub::event::Message{
                                  author_peer, p2p::gossipsub::MessageId{Bytes{5}},
                                  p2p::gossipsub::GossipMessage{author_peer, late.envelope, 2,
                                                                p2p::gossipsub::TopicHash{topic}}});
  EXPECT_EQ(beto_holds(), 0) << "the late text";
}

// Dani's program came back onto Cuatro's topic a moment ago, so gossip keeps it out of the mesh
// of Beto's program there, and only Beto's program reaches it: Beto's program takes Ana's deletion
// and, before it leaves the topic, hands the deletion to each peer of the topic. The copy Dani's
// program gets deletes Cuatro there at once, as Ana's own message would.
TEST_F(DeletionForTheAway, AProgramThatTakesTheDeletionHandsItToTheTopicsPeersBeforeLeaving) {
  auto [to_network, network_reads] = p2p::channel<SwarmCommand>(16);
  beto.commands = to_network;
  const auto dani = p2p::PeerId::from_bytes(node_peer).value();
  const auto beto_peer = p2p::PeerId::from_public_key(beto_key.public_key());
  testing::FakeGossip gossip;
  gossip.members[topic] = {dani};
  gossip.subscribed.insert(topic);
  LiveOutbox outbox;
  const auto signal = beto_takes_the_deletion();

  std::vector<std::string> done;
  std::vector<std::string> handed_to_dani;
  while (auto command = network_reads.try_recv()) {
    if (std::holds_alternative<command::HandOn>(command->value)) done.push_back("hand on");
    if (std::holds_alternative<command::Unsubscribe>(command->value)) done.push_back("leave");
    const bool still_there = gossip.subscribed.contains(topic);
    const auto before = gossip.published_again.size();
    ASSERT_TRUE(handle_gossip_command(*command, gossip, outbox));
    for (auto at = before; at < gossip.published_again.size(); ++at) {
      EXPECT_TRUE(still_there) << "handed on while still on the topic";
      if (gossip.again_to[at] == dani && gossip.published_again[at].first == topic) {
        handed_to_dani.push_back(gossip.published_again[at].second);
      }
    }
  }
  EXPECT_EQ(std::count(done.begin(), done.end(), "hand on"), 1);
  EXPECT_EQ(done.back(), "leave") << "the topic is left last";
  ASSERT_EQ(handed_to_dani.size(), 1u) << "Dani's program is handed the deletion";
  const Bytes copy(handed_to_dani.front().begin(), handed_to_dani.front().end());
  EXPECT_EQ(copy, envelope(13, core::encode_delete_group_signal(signal), author_peer.to_bytes()))
      << "the bytes of Ana's own message, which programs that took it drop as a repeat";

  ASSERT_TRUE(dani_holds_cuatro());
  handle_gossip_message(context, p2p::gossipsub::event::Message{
                                     beto_peer, p2p::gossipsub::MessageId{Bytes{4}},
                                     p2p::gossipsub::GossipMessage{beto_peer, copy, 7, p2p::gossipsub::TopicHash{topic}}});
  EXPECT_FALSE(dani_holds_cuatro());
  EXPECT_EQ(events->payloads("group-deleted").size(), 1u);
}

// Beto and Dani joined Cuatro by Ana's link, which carries nothing of its creator, and were away
// within seconds: their rows name none. Ana's program deleted Cuatro and keeps her deletion; Beto's
// program comes back and meets hers, and Dani's, back later, meets only Beto's: each loses Cuatro,
// with what the id was made from handed on beside the deletion.
TEST_F(DeletionForTheAway, MembersWhoCameByALinkLoseTheGroupFromTheCreatorAndFromOneAnother) {
  core::Group by_link;
  by_link.id = cuatro.id;
  by_link.name = cuatro.name;
  by_link.topic_ids = cuatro.topic_ids;
  for (const auto& store : {context.store, beto.store}) ASSERT_TRUE(core::upsert_group(*store, by_link));
  core::DeleteGroupSignal signal{cuatro.id, {}, now, {}};
  core::sign_delete_group(signal, author);
  ASSERT_TRUE(core::keep_group_deletion(*author_store, signal, now, core::proven_origin(cuatro)));

  now += 20;
  saved_on(beto, first_page(*author_store, beto.own_peer_id), author_peer);
  EXPECT_FALSE(core::get_group(*beto.store, cuatro.id).value()) << "Beto's program took Ana's deletion";

  now += 600;
  ASSERT_TRUE(dani_holds_cuatro());
  saved_from_beto(first_page(*beto.store, node_peer));
  EXPECT_FALSE(dani_holds_cuatro()) << "Dani's program took it from Beto's";
  EXPECT_EQ(events->payloads("group-deleted"),
            std::vector<std::string>{R"({"group_id":")" + cuatro.id + R"(","name":"Cuatro","unsent":0})"});
  EXPECT_EQ(core::kept_group_origin(*context.store, cuatro.id, now).value(), core::proven_origin(cuatro))
      << "and hands it on in its turn";
}

// Neither program had a page open when it took the deletion, Beto's from Ana on the topic and
// Dani's from Beto's history page: the word waits in each for the next page, which is told it on
// every ask (a reload before "Entendido" too) until the person presses "Entendido"; then every
// page open hears it went, and no page is told it again.
TEST_F(DeletionForTheAway, TheWordWaitsForAPageUntilThePersonDismissesIt) {
  const auto no_page = std::make_shared<InterfaceEventsRelay>();
  context.events = no_page;
  beto.events = no_page;
  ASSERT_EQ(context.live_outbox->enqueue(topic, LiveAudience::Group, "espera", Bytes{1, 2, 3}, now),
            LiveOutcome::Waiting);
  (void)beto_takes_the_deletion();
  now += 3600;
  dani_meets_beto(now);
  ASSERT_FALSE(dani_holds_cuatro());

  const std::string word = R"({"group_id":")" + cuatro.id + R"(","name":"Cuatro","unsent":)";
  const struct {
    const char* program;
    core::SqliteStorePtr store;
    std::string told;
  } programs[] = {
      {"Beto's, on the topic", beto.store, word + "0}"},
      {"Dani's, from a history page, with his send that waited", context.store, word + "1}"},
  };
  const std::vector<std::string> gone{'"' + cuatro.id + '"'};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.program);
    PageOf page(program.store);
    EXPECT_EQ(page.call(list_group_gone_notices), "[" + program.told + "]") << "the first page";
    EXPECT_EQ(page.call(list_group_gone_notices), "[" + program.told + "]") << "a reload before Entendido";
    EXPECT_EQ(page.call(dismiss_group_gone_notice, {{"groupId", cuatro.id}}), "null");
    EXPECT_EQ(page.told->payloads("group-gone-dismissed"), gone) << "every page open takes it off";
    EXPECT_EQ(page.call(list_group_gone_notices), "[]") << "a reload after Entendido";
    EXPECT_EQ(page.call(dismiss_group_gone_notice, {{"groupId", cuatro.id}}), "null") << "another tab's, late";
    EXPECT_EQ(page.told->payloads("group-gone-dismissed"), gone) << "nobody is told twice";
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
