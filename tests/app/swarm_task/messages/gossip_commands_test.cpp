// The gossip commands and the live outbox against a fake gossip: publication, the wait of a
// private chat's or a group's send for someone of its topic, its retry when a peer subscribes,
// giving up, and the outbox's bounds.
#include "app/swarm_task/messages/gossip_commands.hpp"

#include <gtest/gtest.h>

#include "app/swarm_task/members/member_history.hpp"
#include "app/swarm_task/messages/gossip_events.hpp"
#include "core/identity/topics.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/swarm_task/fake_gossip.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using Kind = p2p::gossipsub::PublishError::Kind;

using testing::FakeGossip;

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class GossipCommands : public ::testing::Test {
 protected:
  void run(SwarmCommand command) { ASSERT_TRUE(handle_gossip_command(command, gossip, outbox)); }
  void publish_live(std::string topic, std::string id, std::string_view data) {
    run(SwarmCommand{command::PublishLive{std::move(topic), std::move(id), text_bytes(data)}});
  }
  p2p::testing::LogCapture log;
  FakeGossip gossip;
  LiveOutbox outbox{LiveOutboxLimits{.total_sends = 3}};
};

TEST_F(GossipCommands, APublicationGoesOutOnceOrIsLostWithItsReason) {
  gossip.listeners.insert("t");
  run(SwarmCommand{command::Publish{"t", text_bytes("a")}});
  run(SwarmCommand{command::Publish{"nadie", text_bytes("b")}});
  EXPECT_EQ(gossip.published.size(), 1u);
  EXPECT_EQ(log.lines_with("info [NET] Published to t: ab01").size(), 1u);
  EXPECT_EQ(log.lines_with("warning [NET] Publish failed for nadie: InsufficientPeers").size(), 1u);
}

TEST_F(GossipCommands, ALiveSendWaitsForSomeoneAndLeavesWhenTheyAppear) {
  publish_live("chat", "envio-0001", "hola");
  EXPECT_EQ(outbox.waiting("chat"), 1u);
  EXPECT_EQ(log.lines_with("InsufficientPeers; el envío envio-00 espera a que aparezca alguien del chat").size(), 1u);

  // Flushes that still find nobody say nothing.
  run(SwarmCommand{command::FlushLiveOutbox{}});
  EXPECT_TRUE(log.lines_with("[LIVE]").empty());

  gossip.listeners.insert("chat");
  SwarmTaskContext context;
  context.live_outbox = std::shared_ptr<LiveOutbox>(&outbox, [](LiveOutbox*) {});
  handle_gossip_event(context, gossip,
                      p2p::gossipsub::event::Subscribed{p2p::PeerId::random(), p2p::gossipsub::TopicHash{"chat"}});
  EXPECT_EQ(gossip.published, (std::vector<std::pair<std::string, std::string>>{{"chat", "hola"}}));
  EXPECT_EQ(outbox.waiting(), 0u);
  EXPECT_EQ(
      log.lines_with(
             "[LIVE] 1 envío(s) salieron en vivo al aparecer alguien que los escucha (0 siguen esperando, 0 descartados)")
          .size(),
      1u);
}

// Each program keeps only its open group's topic: what it wrote in another group that found
// nobody waits, and goes as soon as a member subscribes there, the node itself not subscribed.
TEST_F(GossipCommands, AGroupSendWaitsForAMemberWhateverGroupIsOpen) {
  const std::string casa = core::group_topic("casa");
  run(SwarmCommand{command::Subscribe{std::nullopt, casa}});
  run(SwarmCommand{command::PublishLive{casa, "mensaje-1", text_bytes("hola"), LiveAudience::Group}});
  run(SwarmCommand{command::Unsubscribe{casa}});
  run(SwarmCommand{command::Subscribe{std::nullopt, core::group_topic("trabajo")}});
  EXPECT_EQ(outbox.waiting(casa), 1u);
  EXPECT_EQ(log.lines_with("InsufficientPeers; el envío mensaje- espera a que aparezca alguien del grupo").size(), 1u);
  run(SwarmCommand{command::FlushLiveOutbox{}});
  EXPECT_TRUE(gossip.published.empty()) << "nobody on the topic yet";

  gossip.listeners.insert(casa);
  SwarmTaskContext context;
  context.live_outbox = std::shared_ptr<LiveOutbox>(&outbox, [](LiveOutbox*) {});
  handle_gossip_event(context, gossip, p2p::gossipsub::event::Subscribed{p2p::PeerId::random(), p2p::gossipsub::TopicHash{casa}});
  EXPECT_EQ(gossip.published, (std::vector<std::pair<std::string, std::string>>{{casa, "hola"}}));
  EXPECT_FALSE(gossip.subscribed.contains(casa));
  EXPECT_EQ(outbox.waiting(), 0u);
}

TEST_F(GossipCommands, SendsOfATopicKeepTheirOrderAndOtherTopicsAreLeftAlone) {
  publish_live("chat", "1", "uno");
  publish_live("chat", "2", "dos");
  publish_live("otro", "3", "tres");
  gossip.listeners.insert("chat");
  // A subscription of the node itself flushes only its topic.
  run(SwarmCommand{command::Subscribe{std::nullopt, "chat"}});
  EXPECT_EQ(gossip.published, (std::vector<std::pair<std::string, std::string>>{{"chat", "uno"}, {"chat", "dos"}}));
  EXPECT_EQ(outbox.waiting("otro"), 1u);
  EXPECT_TRUE(gossip.subscribed.contains("chat"));
}

TEST_F(GossipCommands, ASendThatFailsOtherwiseIsGivenUp) {
  gossip.listeners.insert("chat");
  gossip.refusals["chat"] = {Kind::MessageTooLarge};
  publish_live("chat", "grande", "x");
  gossip.listeners.clear();
  EXPECT_EQ(outbox.waiting(), 0u);
  EXPECT_EQ(log.lines_with("[NET] Publish failed for chat: el envío grande no saldrá en vivo").size(), 1u);

  // A waiting send that fails at its retry is discarded; the one behind it still goes.
  publish_live("chat", "1", "uno");
  publish_live("chat", "2", "dos");
  gossip.listeners.insert("chat");
  gossip.refusals["chat"] = {Kind::MessageTooLarge};
  run(SwarmCommand{command::FlushLiveOutbox{}});
  EXPECT_EQ(gossip.published, (std::vector<std::pair<std::string, std::string>>{{"chat", "dos"}}));
  EXPECT_EQ(log.lines_with("(0 siguen esperando, 1 descartados)").size(), 1u);
}

// What memory cannot hold still waits, parked in the table (read back once there is room); the
// sender is refused a new send beyond the bound instead, before anything of it is stored.
TEST_F(GossipCommands, PastTheWholeBoundASendIsParkedAndANewOneRefused) {
  for (int i = 0; i < 4; ++i) publish_live(core::group_topic("chat"), "envio-" + std::to_string(i), "x");
  EXPECT_EQ(outbox.waiting(), 4u);
  EXPECT_TRUE(log.lines_with("no se guarda").empty());
  EXPECT_EQ(outbox.refusal("otro", LiveAudience::Group),
            "No se envía: 3 mensajes esperan ya a que se conecte alguien de sus grupos o chats. Cuando salgan "
            "podrás enviar más.");
}

// Whoever counts on a topic may drop what gossip took a moment ago, when it did not listen yet
// though this node believed it did: when it subscribes the topic, the sends whose rows have not
// settled go to it again, to it alone, in order, once within the settle window however often it
// leaves and comes back; a stranger on a group's topic gets nothing.
TEST(LiveOutboxResend, ASettlingSendGoesAgainToEachNewSubscriberWhoCountsUntilItsRowSettles) {
  using namespace std::chrono_literals;
  using Sent = std::vector<std::pair<std::string, std::string>>;
  p2p::testing::LogCapture log;
  p2p::Instant now{};
  const auto ana = p2p::PeerId::random(), beto = p2p::PeerId::random(), stranger = p2p::PeerId::random();
  auto outbox = std::make_shared<LiveOutbox>(LiveOutboxLimits{}, [&now] { return now; });
  outbox->count_members_with([&](const std::string&, LiveAudience audience, const p2p::PeerId& peer) {
    return audience == LiveAudience::PrivateChat || peer == ana || peer == beto;
  });
  SwarmTaskContext context;
  context.live_outbox = outbox;
  FakeGossip gossip;
  const std::string chat = "chat", group = core::group_topic("grupo");
  gossip.members = {{chat, {p2p::PeerId::random()}}, {group, {ana}}};
  auto subscribes = [&](const p2p::PeerId& peer, const std::string& topic) {
    gossip.published_again.clear();
    gossip.again_to.clear();
    auto& on_topic = gossip.members[topic];
    if (std::find(on_topic.begin(), on_topic.end(), peer) == on_topic.end()) on_topic.push_back(peer);
    handle_gossip_event(context, gossip, p2p::gossipsub::event::Subscribed{peer, p2p::gossipsub::TopicHash{topic}});
    for (const auto& to : gossip.again_to) EXPECT_EQ(to, peer) << "to the subscriber alone";
    return gossip.published_again;
  };
  ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "1", text_bytes("uno"), 1),
            LiveOutcome::Published);
  ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "2", text_bytes("dos"), 1),
            LiveOutcome::Published);
  ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "3", text_bytes("tres"), 1), LiveOutcome::Published);

  const auto carla = p2p::PeerId::random();
  EXPECT_EQ(subscribes(carla, chat), (Sent{{chat, "uno"}, {chat, "dos"}}));
  EXPECT_EQ(log.lines_with("[LIVE] 2 envío(s) salieron otra vez al suscribirse alguien a chat").size(), 1u);
  EXPECT_TRUE(subscribes(carla, chat).empty()) << "a repeated subscription brings nothing more";
  EXPECT_TRUE(subscribes(stranger, group).empty()) << "no member";
  EXPECT_TRUE(subscribes(ana, group).empty()) << "had the first copy";
  EXPECT_EQ(subscribes(beto, group), (Sent{{group, "tres"}}));
  handle_gossip_event(context, gossip, p2p::gossipsub::event::Unsubscribed{carla, p2p::gossipsub::TopicHash{chat}});
  now += kLiveSettleTime - 1s;
  EXPECT_TRUE(subscribes(carla, chat).empty()) << "back on the topic within the window it had them in";
  now += 1s;
  EXPECT_TRUE(subscribes(p2p::PeerId::random(), chat).empty()) << "settled";
  EXPECT_EQ(outbox->settling(), 0u);
  EXPECT_EQ(gossip.published.size(), 3u) << "only the first copies were publications";
}

// A member alternating UNSUBSCRIBE and SUBSCRIBE (gossip gives an event for each, ~100 B a
// pair) must not make the writer sign and queue every copy that settles again each time: within
// the settle window each copy goes to it once.
TEST(LiveOutboxResend, FiftyUnsubscribeSubscribePairsWithinTheWindowSendEachCopyOnce) {
  using namespace std::chrono_literals;
  p2p::Instant now{};
  auto outbox = std::make_shared<LiveOutbox>(LiveOutboxLimits{}, [&now] { return now; });
  SwarmTaskContext context;
  context.live_outbox = outbox;
  FakeGossip gossip;
  const std::string chat = core::group_topic("charla");
  gossip.listeners = {chat};
  constexpr int kCopies = 3;
  for (int i = 0; i < kCopies; ++i) {
    ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, std::to_string(i), text_bytes("x"), 1),
              LiveOutcome::Published);
  }
  const auto flapper = p2p::PeerId::random();
  gossip.members[chat] = {gossip.listener, flapper};
  for (int pair = 0; pair < 50; ++pair) {
    handle_gossip_event(context, gossip, p2p::gossipsub::event::Subscribed{flapper, p2p::gossipsub::TopicHash{chat}});
    handle_gossip_event(context, gossip, p2p::gossipsub::event::Unsubscribed{flapper, p2p::gossipsub::TopicHash{chat}});
    now += 500ms;
  }
  EXPECT_EQ(gossip.published_again.size(), static_cast<std::size_t>(kCopies));
  EXPECT_EQ(outbox->settling(), static_cast<std::size_t>(kCopies)) << "25 s on, nothing settled yet";
}

// A group's sends count as out only once a member took them: anybody who knows the group's id
// can subscribe its topic, and such a subscriber (a reader not yet known for a member among them)
// gets a send when it is written but neither drains what waits nor counts as having taken one.
TEST(LiveOutboxMembers, AStrangerOnAGroupsTopicDrainsNothingAMemberTakesIt) {
  using Sent = std::vector<std::pair<std::string, std::string>>;
  p2p::testing::LogCapture log;
  const auto ana = p2p::PeerId::random(), stranger = p2p::PeerId::random();
  auto outbox = std::make_shared<LiveOutbox>();
  outbox->count_members_with([&](const std::string&, LiveAudience, const p2p::PeerId& peer) { return peer == ana; });
  SwarmTaskContext context;
  context.live_outbox = outbox;
  FakeGossip gossip;
  gossip.duplicates = true;
  const std::string group = core::group_topic("grupo"), chat = core::group_topic("charla");
  const auto subscribes = [&](const p2p::PeerId& peer, const std::string& topic) {
    gossip.members[topic].push_back(peer);
    handle_gossip_event(context, gossip, p2p::gossipsub::event::Subscribed{peer, p2p::gossipsub::TopicHash{topic}});
  };
  subscribes(stranger, group);
  EXPECT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "1", text_bytes("uno"), 1), LiveOutcome::Waiting);
  EXPECT_EQ(gossip.published, (Sent{{group, "uno"}})) << "offered to whoever listens";
  subscribes(p2p::PeerId::random(), group);
  flush_live_outbox(gossip, *outbox, std::nullopt);
  EXPECT_EQ(gossip.published.size(), 1u);
  EXPECT_TRUE(gossip.published_again.empty());
  EXPECT_EQ(outbox->waiting(group), 1u);
  EXPECT_EQ(outbox->settling(), 0u);

  subscribes(ana, group);
  EXPECT_EQ(gossip.published_again, (Sent{{group, "uno"}}));
  EXPECT_EQ(gossip.again_to, std::vector<p2p::PeerId>{ana});
  EXPECT_EQ(outbox->waiting(), 0u);
  EXPECT_EQ(outbox->settling(), 1u);
  EXPECT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "2", text_bytes("dos"), 2), LiveOutcome::Published);

  // On a private chat's topic too: whoever subscribes there is not the other person for that.
  subscribes(stranger, chat);
  EXPECT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "3", text_bytes("tres"), 3), LiveOutcome::Waiting);
}

// A reader who never wrote is a member only once its key proof reaches this node, which may be
// after it subscribed: the upkeep then hands it what waits and what settles.
TEST(LiveOutboxMembers, ASubscriberProvenAMemberLaterGetsWhatWaitsAndWhatSettles) {
  p2p::testing::LogCapture log;
  const auto ana = p2p::PeerId::random(), reader = p2p::PeerId::random();
  std::set<p2p::PeerId> proven{ana};
  LiveOutbox outbox;
  outbox.count_members_with([&](const std::string&, LiveAudience, const p2p::PeerId& peer) { return proven.contains(peer); });
  FakeGossip gossip;
  gossip.duplicates = true;
  const std::string group = core::group_topic("grupo");
  gossip.members[group] = {ana, reader};
  ASSERT_EQ(outbox.publish(gossip, group, LiveAudience::Group, "1", text_bytes("uno"), 1), LiveOutcome::Published);
  gossip.members[group] = {reader};
  outbox.unsubscribed(group, ana);
  ASSERT_EQ(outbox.publish(gossip, group, LiveAudience::Group, "2", text_bytes("dos"), 2), LiveOutcome::Waiting);
  serve_live_members(gossip, outbox);
  EXPECT_TRUE(gossip.published_again.empty()) << "not a member yet";
  EXPECT_EQ(outbox.waiting(), 1u);

  proven.insert(reader);
  serve_live_members(gossip, outbox);
  EXPECT_EQ(gossip.published_again, (std::vector<std::pair<std::string, std::string>>{{group, "uno"}, {group, "dos"}}));
  EXPECT_EQ(gossip.again_to, (std::vector<p2p::PeerId>{reader, reader}));
  EXPECT_EQ(outbox.waiting(), 0u);
  EXPECT_EQ(log.lines_with("[LIVE] 1 envío(s) salieron otra vez a quien se supo miembro de su grupo").size(), 1u);
  serve_live_members(gossip, outbox);
  EXPECT_EQ(gossip.published_again.size(), 2u) << "once";
}

TEST_F(GossipCommands, APeerJoiningTheOpenGroupStartsItsCatchUpOthersDoNot) {
  SwarmTaskContext context;
  context.now_seconds = [] { return std::int64_t{1'700'000'000}; };
  context.live_recheck->open("abierto", 1'699'999'000, 1'700'000'000);
  std::vector<core::RecheckTicket> started;
  context.start_catch_up = [&](core::RecheckTicket ticket) { started.push_back(std::move(ticket)); };
  const auto joins = [&](std::string topic) {
    handle_gossip_event(context, gossip,
                        p2p::gossipsub::event::Subscribed{p2p::PeerId::random(), p2p::gossipsub::TopicHash{topic}});
  };
  joins("crvt3/group/otro");
  joins("chat");
  EXPECT_TRUE(started.empty()) << "neither another group nor a topic that is no group";
  joins("crvt3/group/abierto");
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.front().group_id, "abierto");
}

// A peer may repeat SUBSCRIBE in every RPC: the member count hears of each group and peer once,
// and never of a topic that is no group's.
TEST_F(GossipCommands, TheMemberCountHearsOfEachSubscriberOnce) {
  SwarmTaskContext context;
  std::vector<std::pair<std::string, p2p::PeerId>> told;
  context.member_subscribed = [&](const std::string& group, const p2p::PeerId& peer) { told.emplace_back(group, peer); };
  const auto hostile = p2p::PeerId::random(), other = p2p::PeerId::random();
  const auto subscribes = [&](const p2p::PeerId& peer, std::string topic) {
    handle_gossip_event(context, gossip, p2p::gossipsub::event::Subscribed{peer, p2p::gossipsub::TopicHash{topic}});
  };
  for (int i = 0; i < 10000; ++i) subscribes(hostile, "crvt3/group/g");
  subscribes(hostile, "chat");
  subscribes(other, "crvt3/group/g");
  EXPECT_EQ(told, (std::vector<std::pair<std::string, p2p::PeerId>>{{"g", hostile}, {"g", other}}));
  EXPECT_EQ(context.group_subscribers->heard_on("g").size(), 2u);
}

// The member itself may hold what the node missed while away: it is asked at once, after the
// older of the newest stored message and the recheck watermark; a peer joining another topic
// is not, nor one the book knows for nothing joining the open group's (anybody who knows its id
// can).
TEST_F(GossipCommands, AMemberJoiningTheOpenGroupIsAskedForItsHistory) {
  corvetail::testing::TempFolder folder;
  SwarmTaskContext context;
  context.store = core::open_store(folder.path() / "db").value();
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  context.commands = std::move(tx);
  std::int64_t now = 1'700'000'000;
  context.now_seconds = [&] { return now; };
  const std::string group = "0123456789abcdef0123456789abcdef";
  core::ChatMessage stored;
  stored.id = "m1";
  stored.group_id = group;
  stored.timestamp = 1'699'999'990;
  ASSERT_TRUE(core::insert_message(*context.store, stored));
  context.live_recheck->open(group, 1'699'999'990, 1'700'000'000);
  const auto member = p2p::PeerId::random();
  GroupPeopleSources people;
  people.read = [&](const std::string& id) {
    GroupRecord record;
    if (id == group) record.people.members = {member};
    return std::optional<GroupRecord>(record);
  };
  people.list = [&] { return std::vector<std::string>{group}; };
  people.clock = [] { return p2p::Instant{}; };
  context.group_people = std::make_shared<GroupPeopleBook>(std::move(people));
  context.group_people->load_all(p2p::Instant{});
  handle_gossip_event(context, gossip, p2p::gossipsub::event::Subscribed{p2p::PeerId::random(), p2p::gossipsub::TopicHash{"crvt3/group/otro"}});
  handle_gossip_event(context, gossip, p2p::gossipsub::event::Subscribed{p2p::PeerId::random(), p2p::gossipsub::TopicHash{core::group_topic(group)}});
  EXPECT_FALSE(rx.try_recv()) << "neither another group's topic nor a stranger on the open group's";
  handle_gossip_event(context, gossip, p2p::gossipsub::event::Subscribed{member, p2p::gossipsub::TopicHash{core::group_topic(group)}});
  auto queued = rx.try_recv();
  ASSERT_TRUE(queued);
  auto* asked = std::get_if<command::RequestHistory>(&queued->value);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->peer, member);
  EXPECT_EQ(asked->group_id, group);
  EXPECT_EQ(asked->since, 1'699'999'879u) << "from the watermark's second, two minutes before the opening";
  EXPECT_TRUE(std::holds_alternative<command::HistoryToSaver>(asked->route));
  EXPECT_FALSE(rx.try_recv()) << "one request, to the member of the open group only";

  // A member repeating SUBSCRIBE in every RPC is asked once a minute, however many it sends.
  const auto repeats = [&] {
    for (int i = 0; i < 1000; ++i) {
      handle_gossip_event(context, gossip, p2p::gossipsub::event::Subscribed{member, p2p::gossipsub::TopicHash{core::group_topic(group)}});
    }
  };
  repeats();
  EXPECT_FALSE(rx.try_recv()) << "no request for repeats within the minute";
  now += 60;
  repeats();
  ASSERT_TRUE(rx.try_recv()) << "a minute on, the member arrives again";
  EXPECT_FALSE(rx.try_recv());
}

TEST_F(GossipCommands, SubscriptionAnswersAndUnsubscriptionLeaves) {
  auto [reply_tx, reply_rx] = p2p::oneshot<Result<void>>();
  run(SwarmCommand{command::Subscribe{std::move(reply_tx), "t"}});
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto answer = reply_rx.poll(cx);
  ASSERT_TRUE(answer.is_ready());
  EXPECT_TRUE(*answer && **answer);
  run(SwarmCommand{command::Unsubscribe{"t"}});
  EXPECT_FALSE(gossip.subscribed.contains("t"));
  run(SwarmCommand{command::KeepAlive{}});
  SwarmCommand other{command::GetConnectedPeers{p2p::oneshot<std::vector<p2p::PeerId>>().first}};
  EXPECT_FALSE(handle_gossip_command(other, gossip, outbox));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
