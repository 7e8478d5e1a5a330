// The live outbox with its table: a send's row outlives gossip's taking it by the settle time (a
// process killed meanwhile sends it again after its restart), what leaves memory otherwise leaves
// the table, and what the table holds at start-up comes back (and goes out once someone of the
// topic listens), judged by chat or group and by age.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/swarm_task/messages/live_outbox.hpp"
#include "core/identity/topics.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/groups.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/live_given_up_rows.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/swarm_task/fake_gossip.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/store/sqlite/statement_hook.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using testing::FakeGossip;
using Published = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kNow = 1'700'000'000;

class LiveOutboxStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::open_store(folder.path() / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store = *opened;
  }
  void chat(const std::string& id, std::int64_t state = 2) {
    core::DirectChatRow row;
    row.chat_id = id;
    row.peer = Bytes{1, 2, 3};
    row.name = id;
    row.state = state;
    ASSERT_TRUE(core::insert_direct_chat(*store, row));
  }
  void group(const std::string& id) {
    core::Group row;
    row.id = id;
    row.name = id;
    ASSERT_TRUE(core::upsert_group(*store, row));
  }
  void row(const std::string& msg_id, const std::string& chat_id, std::int64_t created_at) {
    ASSERT_TRUE(core::enqueue_live_outbox(*store, msg_id, chat_id, Bytes(msg_id.begin(), msg_id.end()), created_at));
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    const auto stored_rows = core::list_live_outbox(*store);
    for (const auto& stored : *stored_rows) ids.push_back(stored.msg_id);
    return ids;
  }
  /// The stored marks of sends given up, oldest first.
  std::vector<LiveMark> stored_marks() {
    std::vector<LiveMark> out;
    const auto stored = core::list_live_given_up(*store);
    for (const auto& mark : stored.value()) out.push_back({mark.msg_id, mark.word});
    return out;
  }
  /// An outbox on the hand-driven clock `now`.
  LiveOutbox outbox_with(LiveOutboxLimits limits = {}) {
    return LiveOutbox(limits, [this] { return now; });
  }
  static void in_place(std::function<void()> job) { job(); }
  /// Chat "c"'s text `id`, as its envelope travels.
  static Bytes text(const std::string& id) {
    core::ChatMessage message;
    message.id = id;
    message.group_id = "c";
    message.text = id;
    return core::encode_gossip_envelope({core::envelope_type::chat_message, core::encode_chat_message(message), {}, kNow});
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  FakeGossip gossip;
  p2p::Instant now{};
};

TEST_F(LiveOutboxStoreTest, ASendSavedBeforeARestartGoesOutAfterItAndItsRowGoesOnceSettled) {
  chat("chat-a");
  group("casa");
  row("m1", "chat-a", kNow - 10);
  row("m2", "chat-a", kNow - 5);
  row("g1", "casa", kNow - 7);

  // The restarted node: a fresh outbox brought back from the table.
  auto outbox = outbox_with();
  EXPECT_EQ(outbox.restore(store, in_place, kNow), 3u);
  const auto chat_topic = core::group_topic("chat-a");
  const auto group_topic = core::group_topic("casa");
  EXPECT_EQ(outbox.waiting(chat_topic), 2u);
  EXPECT_EQ(outbox.waiting(group_topic), 1u);

  gossip.listeners = {chat_topic, group_topic};
  EXPECT_EQ(outbox.flush(gossip), (FlushCounts{3, 0, 0}));
  EXPECT_EQ(gossip.published, (Published{{group_topic, "g1"}, {chat_topic, "m1"}, {chat_topic, "m2"}}));
  EXPECT_EQ(stored_ids().size(), 3u) << "taken by gossip is not out yet";
  EXPECT_EQ(outbox.settling(), 3u);
  now += kLiveSettleTime - 1s;
  outbox.settle();
  EXPECT_EQ(stored_ids().size(), 3u);
  now += 1s;
  outbox.settle();
  EXPECT_TRUE(stored_ids().empty()) << "settled, the rows go";
  EXPECT_EQ(outbox.settling(), 0u);
}

// A process killed while what gossip took still crosses its queues and sockets: the next start
// publishes those sends again (the receivers drop the repeat), in the order they were written.
TEST_F(LiveOutboxStoreTest, SendsTakenJustBeforeAKillGoAgainAfterTheRestart) {
  group("casa");
  const auto topic = core::group_topic("casa");
  gossip.listeners.insert(topic);
  {
    auto killed = outbox_with();
    killed.attach_store(store, in_place);
    for (const auto* id : {"a", "b", "c"}) {
      row(id, "casa", kNow);
      EXPECT_EQ(killed.publish(gossip, topic, LiveAudience::Group, id, Bytes{'x'}, kNow), LiveOutcome::Published);
    }
    now += kLiveSettleTime;
    row("d", "casa", kNow + 30);
    // The next send settles the three before it; then the process dies.
    EXPECT_EQ(killed.publish(gossip, topic, LiveAudience::Group, "d", Bytes{'d'}, kNow + 30), LiveOutcome::Published);
  }
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"d"});
  gossip.published.clear();
  auto restarted = outbox_with();
  EXPECT_EQ(restarted.restore(store, in_place, kNow + 40), 1u);
  restarted.flush(gossip, topic);
  EXPECT_EQ(gossip.published, (Published{{topic, "d"}}));
}

TEST_F(LiveOutboxStoreTest, RestoreKeepsRowsOfLiveChatsAndHeldGroupsAtMostAWeekOld) {
  chat("activo");
  chat("bloqueado", 3);
  group("casa");
  struct Case {
    const char* msg_id;
    const char* to;
    std::int64_t created_at;
    bool kept;
  };
  const Case cases[] = {
      {"vigente", "activo", kNow - kLiveOutboxMaxAgeSeconds, true},
      {"caducado", "activo", kNow - kLiveOutboxMaxAgeSeconds - 1, false},
      {"de-bloqueado", "bloqueado", kNow, false},
      {"sin-chat", "desconocido", kNow, false},
      {"de-grupo", "casa", kNow, true},
      {"grupo-caducado", "casa", kNow - kLiveOutboxMaxAgeSeconds - 1, false},
      // A group left or deleted has no row any more.
      {"grupo-dejado", "dejado", kNow, false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    row(c.msg_id, c.to, c.created_at);
    if (c.kept) expected.emplace_back(c.msg_id);
  }
  auto outbox = outbox_with();
  EXPECT_EQ(outbox.restore(store, in_place, kNow), expected.size());
  auto kept = stored_ids();
  std::ranges::sort(kept);
  std::ranges::sort(expected);
  EXPECT_EQ(kept, expected);
}

TEST_F(LiveOutboxStoreTest, SendsThatLeaveMemoryOtherwiseLeaveTheTableAtOnce) {
  chat("c");
  const auto topic = core::group_topic("c");
  auto outbox = outbox_with();
  outbox.attach_store(store, in_place);
  // Rows are written by the sender before the network task sees the send.
  row("fallido", "c", kNow);
  gossip.refusals[topic] = {FakeGossip::Kind::MessageTooLarge};
  gossip.listeners.insert(topic);
  EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::PrivateChat, "fallido", {1}, kNow), LiveOutcome::Failed);
  EXPECT_TRUE(stored_ids().empty());

  // A blocked chat's sends go, waiting, parked or settling alike, rows and all.
  row("tomado", "c", kNow);
  EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::PrivateChat, "tomado", {1}, kNow), LiveOutcome::Published);
  gossip.listeners.clear();
  row("espera", "c", kNow);
  EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::PrivateChat, "espera", {1}, kNow), LiveOutcome::Waiting);
  row("aparcado", "c", kNow);
  outbox.park("c", LiveAudience::PrivateChat, "aparcado");
  EXPECT_EQ(outbox.forget_topic(topic), 2u);
  EXPECT_TRUE(stored_ids().empty());
  gossip.members[topic] = {p2p::PeerId::random()};
  EXPECT_EQ(outbox.resend_settling(gossip, topic, gossip.members[topic][0]), 0u);
  EXPECT_EQ(outbox.waiting(), 0u);
}

// The writer withdraws a send not out yet, wherever it is: waiting, parked, on its way to the
// network task, or taken by gossip and unconfirmed. It leaves the outbox with its row at once,
// never goes, and a restart sends nothing withdrawn, also from a row an older version kept after
// the withdrawal.
TEST_F(LiveOutboxStoreTest, AWithdrawnSendLeavesWithItsRowAndNoRestartSendsIt) {
  chat("c");
  const auto topic = core::group_topic("c");
  struct Case {
    const char* where;
    bool listened;
    std::function<void(LiveOutbox&, const std::string&)> put;
  };
  const std::vector<Case> cases = {
      {"waiting", false,
       [&](LiveOutbox& outbox, const std::string& id) {
         EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::PrivateChat, id, text(id), kNow), LiveOutcome::Waiting);
       }},
      {"parked", false, [&](LiveOutbox& outbox, const std::string& id) { outbox.park("c", LiveAudience::PrivateChat, id); }},
      {"taken and unconfirmed", true,
       [&](LiveOutbox& outbox, const std::string& id) {
         EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::PrivateChat, id, text(id), kNow), LiveOutcome::Published);
       }},
      {"on its way", true,
       [&](LiveOutbox& outbox, const std::string& id) {
         EXPECT_EQ(outbox.reserve("c", LiveAudience::PrivateChat, id), std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    const std::string id = std::string("retirado ") + c.where;
    gossip.listeners.clear();
    if (c.listened) gossip.listeners.insert(topic);
    auto outbox = outbox_with();
    outbox.attach_store(store, in_place);
    outbox.hear_answers_from([](const p2p::PeerId&) { return true; });
    row(id, "c", kNow);
    c.put(outbox, id);
    outbox.withdraw("c", id);
    EXPECT_TRUE(stored_ids().empty()) << c.where;
    // What was on its way arrives after the withdrawal and goes nowhere.
    if (std::string(c.where) == "on its way") {
      EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::PrivateChat, id, text(id), kNow), LiveOutcome::Failed);
    }
    gossip.listeners.insert(topic);
    gossip.published.clear();
    outbox.flush(gossip);
    now += kLiveSettleTime;
    EXPECT_EQ(outbox.resend_settling(gossip, topic, gossip.listener), 0u) << c.where;
    EXPECT_TRUE(gossip.published.empty()) << c.where;
    EXPECT_EQ(outbox.waiting(), 0u) << c.where;
    EXPECT_EQ(outbox.settling(), 0u) << c.where;
    EXPECT_EQ(outbox.awaited(topic), LiveAwaited{}) << c.where;
    EXPECT_EQ(outbox.refusal("c", LiveAudience::PrivateChat), std::nullopt) << c.where;
    auto restarted = outbox_with();
    EXPECT_EQ(restarted.restore(store, in_place, kNow), 0u) << c.where;
  }
  // A row kept by an older version after its message was withdrawn here.
  row("retirado antes", "c", kNow);
  ASSERT_TRUE(core::record_known_absent(*store, "c", {{kNow, "retirado antes"}}, core::kAbsentDeletedHere, kNow));
  auto restarted = outbox_with();
  EXPECT_EQ(restarted.restore(store, in_place, kNow), 0u);
  EXPECT_TRUE(stored_ids().empty());
  gossip.listeners.insert(topic);
  gossip.published.clear();
  restarted.flush(gossip);
  EXPECT_TRUE(gossip.published.empty());
}

// Past each bound what memory cannot hold is parked: its row stays and it comes back from the
// table, in the order written, as room frees; nothing of what was acknowledged is dropped. Each
// case's sends all wait (nobody listens) and then go, in one flush.
TEST_F(LiveOutboxStoreTest, PastEachBoundASendIsParkedAndGoesInItsTurn) {
  struct Step {
    const char* to;
    LiveAudience audience;
    std::size_t bytes;
  };
  struct Case {
    const char* name;
    LiveOutboxLimits limits;
    std::vector<Step> steps;
  };
  constexpr auto in_chat = LiveAudience::PrivateChat;
  constexpr auto in_group = LiveAudience::Group;
  const Case cases[] = {
      {"a chat's count", {.chat_topic_sends = 2}, {{"c", in_chat, 1}, {"c", in_chat, 1}, {"c", in_chat, 1}}},
      {"a group's count", {.group_topic_sends = 2}, {{"g", in_group, 1}, {"g", in_group, 1}, {"g", in_group, 1}, {"h", in_group, 1}}},
      {"a topic's bytes", {.topic_bytes = 10}, {{"g", in_group, 4}, {"g", in_group, 4}, {"g", in_group, 4}, {"h", in_group, 8}}},
      {"the whole count", {.total_sends = 3}, {{"g", in_group, 1}, {"h", in_group, 1}, {"c", in_chat, 1}, {"g", in_group, 1}}},
      {"the whole bytes", {.total_bytes = 10}, {{"g", in_group, 6}, {"h", in_group, 6}, {"h", in_group, 4}}},
  };
  for (const auto& c : cases) {
    corvetail::testing::TempFolder case_folder;
    store = core::open_store(case_folder.path() / "db").value();
    chat("c");
    group("g");
    group("h");
    FakeGossip listening;
    auto outbox = outbox_with(c.limits);
    outbox.attach_store(store, in_place);
    std::map<std::string, std::vector<std::string>> written;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      // The data begins with the send's id, so what goes out names itself.
      Bytes data(step.bytes, 'x');
      data[0] = static_cast<std::uint8_t>('0' + i);
      const std::string id = std::to_string(i);
      ASSERT_TRUE(core::enqueue_live_outbox(*store, id, step.to, data, kNow + static_cast<std::int64_t>(i)));
      EXPECT_EQ(outbox.publish(listening, core::group_topic(step.to), step.audience, id, data, kNow + static_cast<std::int64_t>(i)),
                LiveOutcome::Waiting)
          << c.name;
      written[core::group_topic(step.to)].push_back(id);
    }
    EXPECT_EQ(outbox.waiting(), c.steps.size()) << c.name;
    EXPECT_EQ(stored_ids().size(), c.steps.size()) << c.name << ": no row dropped";
    for (const auto& [topic, ids] : written) listening.listeners.insert(topic);
    EXPECT_EQ(outbox.flush(listening).sent, c.steps.size()) << c.name << ": parked ones too, in one flush";
    std::map<std::string, std::vector<std::string>> sent;
    for (const auto& [topic, data] : listening.published) sent[topic].push_back(data.substr(0, 1));
    EXPECT_EQ(sent, written) << c.name;
    EXPECT_EQ(outbox.waiting(), 0u) << c.name;
  }
}

// The sender asks before it stores a send: past what may wait there it is refused, with the
// sentence it is shown. Parked sends count; settling ones do not.
TEST_F(LiveOutboxStoreTest, ANewSendIsRefusedWhenWhatWaitsHasNoRoom) {
  chat("c");
  group("g");
  auto outbox = outbox_with(LiveOutboxLimits{.chat_topic_sends = 1, .group_topic_sends = 2, .total_sends = 4});
  outbox.attach_store(store, in_place);
  const auto wait = [&](const std::string& id, const std::string& to, LiveAudience audience) {
    row(id, to, kNow);
    (void)outbox.publish(gossip, core::group_topic(to), audience, id, Bytes(id.begin(), id.end()), kNow);
  };
  EXPECT_EQ(outbox.refusal("g", LiveAudience::Group), std::nullopt);
  wait("g1", "g", LiveAudience::Group);
  outbox.park("g", LiveAudience::Group, "g2");
  EXPECT_EQ(outbox.refusal("g", LiveAudience::Group),
            "No se envía: 2 mensajes de este grupo esperan ya a que se conecte alguien del grupo. Cuando salgan "
            "podrás enviar más.");
  EXPECT_EQ(outbox.refusal("c", LiveAudience::PrivateChat), std::nullopt);
  wait("c1", "c", LiveAudience::PrivateChat);
  EXPECT_EQ(outbox.refusal("c", LiveAudience::PrivateChat),
            "No se envía: 1 mensajes de este chat esperan ya a que se conecte la otra persona. Cuando salgan podrás "
            "enviar más.");
  EXPECT_EQ(outbox.refusal("h", LiveAudience::Group), std::nullopt);
  wait("h1", "h", LiveAudience::Group);
  EXPECT_EQ(outbox.refusal("i", LiveAudience::Group),
            "No se envía: 4 mensajes esperan ya a que se conecte alguien de sus grupos o chats. Cuando salgan podrás "
            "enviar más.");
  gossip.listeners.insert(core::group_topic("c"));
  outbox.flush(gossip);
  EXPECT_EQ(outbox.settling(), 1u);
  EXPECT_EQ(outbox.refusal("c", LiveAudience::PrivateChat), std::nullopt) << "what went no longer waits";
}

// A send stored by the sender whose command never reached the network task (its queue was full)
// is parked at once and goes with the next flush.
TEST_F(LiveOutboxStoreTest, AParkedSendGoesWithTheNextFlush) {
  group("g");
  auto outbox = outbox_with();
  outbox.attach_store(store, in_place);
  row("sin-cola", "g", kNow);
  outbox.park("g", LiveAudience::Group, "sin-cola");
  EXPECT_EQ(outbox.waiting(), 1u);
  const auto topic = core::group_topic("g");
  gossip.listeners.insert(topic);
  outbox.flush(gossip);
  EXPECT_EQ(gossip.published, (Published{{topic, "sin-cola"}}));
  EXPECT_EQ(outbox.waiting(), 0u);
}

// Parked sends whose rows cannot be read back wait for a later flush: the flush ends all the same
// (it once went round for ever on the network task).
TEST_F(LiveOutboxStoreTest, AFlushThatCannotReadItsParkedSendsEndsAndTheyWait) {
  group("g");
  auto outbox = outbox_with();
  outbox.attach_store(store, in_place);
  row("aparcado", "g", kNow);
  outbox.park("g", LiveAudience::Group, "aparcado");
  const auto topic = core::group_topic("g");
  gossip.listeners.insert(topic);
  ASSERT_TRUE(store->lock_writer()->exec("ALTER TABLE live_outbox RENAME TO live_outbox_away"));
  EXPECT_EQ(outbox.flush(gossip).sent, 0u);
  EXPECT_EQ(outbox.waiting(), 1u);
  ASSERT_TRUE(store->lock_writer()->exec("ALTER TABLE live_outbox_away RENAME TO live_outbox"));
  EXPECT_EQ(outbox.flush(gossip).sent, 1u);
  EXPECT_EQ(gossip.published, (Published{{topic, "aparcado"}}));
}

// A writer killed with a backlog: every row comes back, beyond what memory holds too, and the
// whole backlog goes once a member listens, in the order written; rows go only once settled.
TEST_F(LiveOutboxStoreTest, ARestoredBacklogBeyondMemoryGoesWholeAndInOrder) {
  group("g");
  constexpr int kRows = 8;
  std::vector<std::string> ids;
  for (int i = 0; i < kRows; ++i) {
    ids.push_back("m" + std::to_string(i));
    row(ids.back(), "g", kNow + i);
  }
  auto outbox = outbox_with(LiveOutboxLimits{.group_topic_sends = 3});
  EXPECT_EQ(outbox.restore(store, in_place, kNow + kRows), static_cast<std::size_t>(kRows));
  EXPECT_EQ(stored_ids(), ids) << "nothing cut at the restore";
  const auto topic = core::group_topic("g");
  gossip.listeners.insert(topic);
  EXPECT_EQ(outbox.flush(gossip).sent, static_cast<std::size_t>(kRows));
  Published expected;
  for (const auto& id : ids) expected.emplace_back(topic, id);
  EXPECT_EQ(gossip.published, expected);
  EXPECT_EQ(stored_ids().size(), static_cast<std::size_t>(kRows));
  now += kLiveSettleTime;
  outbox.settle();
  EXPECT_TRUE(stored_ids().empty());
}

// A store that cannot tell whether a send's chat or group is still there deletes nothing: the
// row waits for the next start.
TEST_F(LiveOutboxStoreTest, ARestoreThatCannotJudgeARowKeepsIt) {
  chat("c");
  group("g");
  row("del-chat", "c", kNow);
  row("del-grupo", "g", kNow);
  ASSERT_TRUE(store->lock_writer()->exec("DROP TABLE direct_chats"));
  auto outbox = outbox_with();
  EXPECT_EQ(outbox.restore(store, in_place, kNow), 0u);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"del-chat", "del-grupo"}));
}

// What gossip took is never dropped before its time to make room: past the bound of sends gossip
// took that are not surely out, a new send is refused in words instead, until rows settle.
TEST_F(LiveOutboxStoreTest, PastItsBoundWhatGossipTookRefusesNewSendsAndKeepsEveryRow) {
  group("g");
  const auto topic = core::group_topic("g");
  auto outbox = outbox_with(LiveOutboxLimits{.settling_rows = 2});
  outbox.attach_store(store, in_place);
  gossip.listeners.insert(topic);
  for (const auto* id : {"1", "2", "3"}) {
    row(id, "g", kNow);
    EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::Group, id, {1}, kNow), LiveOutcome::Published);
  }
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(outbox.refusal("g", LiveAudience::Group),
            "No se envía: 3 mensajes enviados esperan aún a que los reciba alguien de sus grupos o chats. Cuando "
            "lleguen podrás enviar más.");
  now += kLiveSettleTime;
  outbox.settle();
  EXPECT_TRUE(stored_ids().empty());
  EXPECT_EQ(outbox.refusal("g", LiveAudience::Group), std::nullopt);
}

// A member's SUBSCRIBE brings up to 2,000 parked rows and 16 MiB back from the table: that read
// runs on the blocking pool, never on the network task, and the flush goes on once it lands.
TEST_F(LiveOutboxStoreTest, ParkedSendsAreReadBackOffTheNetworkTaskAndGoWhenTheyLand) {
  group("g");
  for (int i = 0; i < 5; ++i) row("m" + std::to_string(i), "g", kNow + i);
  std::vector<std::function<void()>> pool;
  auto outbox = outbox_with(LiveOutboxLimits{.group_topic_sends = 2});
  EXPECT_EQ(outbox.restore(store, [&](std::function<void()> job) { pool.push_back(std::move(job)); }, kNow + 5), 5u);
  std::vector<std::string> landed;
  outbox.set_refilled([&](const std::string& topic) { landed.push_back(topic); });
  const auto topic = core::group_topic("g");
  gossip.listeners.insert(topic);
  EXPECT_EQ(outbox.flush(gossip).sent, 2u) << "what memory held";
  ASSERT_EQ(pool.size(), 1u) << "the table is read on the pool";
  EXPECT_EQ(outbox.flush(gossip).sent, 0u) << "one read at a time";
  EXPECT_EQ(pool.size(), 1u);
  auto read = std::move(pool.front());
  pool.clear();
  read();
  EXPECT_EQ(landed, std::vector<std::string>{topic});
  EXPECT_EQ(outbox.flush(gossip).sent, 2u);
  ASSERT_EQ(pool.size(), 1u);
  pool.front()();
  EXPECT_EQ(outbox.flush(gossip).sent, 1u);
  Published expected;
  for (int i = 0; i < 5; ++i) expected.emplace_back(topic, "m" + std::to_string(i));
  EXPECT_EQ(gossip.published, expected) << "in the order written";
}

// A chat blocked while its parked sends are being read back: what the read brings never goes.
TEST_F(LiveOutboxStoreTest, AChatBlockedWhileItsParkedSendsAreReadGetsNoneOfThemBack) {
  chat("c");
  for (int i = 0; i < 3; ++i) row("m" + std::to_string(i), "c", kNow + i);
  std::vector<std::function<void()>> pool;
  auto outbox = outbox_with(LiveOutboxLimits{.chat_topic_sends = 1});
  EXPECT_EQ(outbox.restore(store, [&](std::function<void()> job) { pool.push_back(std::move(job)); }, kNow + 5), 3u);
  const auto topic = core::group_topic("c");
  gossip.listeners.insert(topic);
  EXPECT_EQ(outbox.flush(gossip).sent, 1u);
  ASSERT_EQ(pool.size(), 1u);
  auto read = std::move(pool.front());
  pool.clear();
  EXPECT_EQ(outbox.forget_topic(topic), 2u);
  read();
  for (auto& job : pool) job();
  EXPECT_EQ(outbox.waiting(), 0u);
  EXPECT_EQ(outbox.flush(gossip).sent, 0u);
  EXPECT_EQ(gossip.published.size(), 1u);
  EXPECT_TRUE(stored_ids().empty());
}

// The writer withdraws a parked send while its row is being read back: the read had it already,
// and brings it back all the same unless the withdrawal voids the read. Withdrawn, it never goes;
// the others go in their turn.
TEST_F(LiveOutboxStoreTest, AParkedSendWithdrawnWhileItsRowIsReadBackNeverGoes) {
  chat("c");
  for (int i = 0; i < 4; ++i) row("m" + std::to_string(i), "c", kNow + i);
  std::vector<std::function<void()>> pool;
  auto outbox = std::make_shared<LiveOutbox>(LiveOutboxLimits{.chat_topic_sends = 1}, [this] { return now; });
  EXPECT_EQ(outbox->restore(store, [&](std::function<void()> job) { pool.push_back(std::move(job)); }, kNow + 5), 4u);
  const auto topic = core::group_topic("c");
  gossip.listeners.insert(topic);
  EXPECT_EQ(outbox->flush(gossip).sent, 1u);
  ASSERT_EQ(pool.size(), 1u) << "the parked rows are read back on the pool";
  corvetail::testing::StatementHook hook(*store, SQLITE_TRACE_PROFILE, "SELECT msg_id, envelope FROM live_outbox");
  hook.on_statement = [&] { outbox->withdraw("c", "m1"); };
  hook.armed = true;
  for (int round = 0; round < 10 && !pool.empty(); ++round) {
    auto jobs = std::move(pool);
    pool.clear();
    for (auto& job : jobs) job();
    outbox->flush(gossip);
  }
  EXPECT_FALSE(hook.armed) << "no parked row was read back";
  Published expected;
  for (const auto* id : {"m0", "m2", "m3"}) expected.emplace_back(topic, id);
  EXPECT_EQ(gossip.published, expected);
  EXPECT_EQ(outbox->waiting(), 0u);
}

// A send given up keeps its mark in the store, across restarts, for as long as its conversation
// stays: the mark outlives the send's row (which a restart does not bring back, should it have
// outlived the giving up), goes when its writer withdraws it or the conversation goes (a chat
// blocked before the restart, or forgotten while running), and a restart reads the marks back as
// they were.
TEST_F(LiveOutboxStoreTest, AGivenUpSendKeepsItsMarkAcrossRestartsWhileItsConversationStays) {
  chat("c");
  chat("bloqueado", 3);
  const auto topic = core::group_topic("c");
  ASSERT_TRUE(core::mark_live_given_up(*store, {{"m1", "c", core::GivenUpWord::NotKept, kNow},
                                                {"m2", "c", core::GivenUpWord::Unconfirmed, kNow},
                                                {"x1", "bloqueado", core::GivenUpWord::NotKept, kNow}}));
  row("m1", "c", kNow);
  row("m3", "c", kNow + 1);
  auto outbox = outbox_with();
  EXPECT_EQ(outbox.restore(store, in_place, kNow + 5), 1u) << "m3 alone waits";
  const std::vector<LiveMark> both{{"m1", core::GivenUpWord::NotKept}, {"m2", core::GivenUpWord::Unconfirmed}};
  EXPECT_EQ(outbox.given_up(topic), both);
  EXPECT_EQ(stored_marks(), both) << "the blocked chat's mark went";
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"m3"});

  outbox.withdraw("c", "m2");
  EXPECT_EQ(outbox.given_up(topic), (std::vector<LiveMark>{{"m1", core::GivenUpWord::NotKept}}));
  EXPECT_EQ(outbox.give_up_unanswered(topic), 1u);
  const std::vector<LiveMark> now_marked{{"m1", core::GivenUpWord::NotKept}, {"m3", core::GivenUpWord::Unconfirmed}};
  EXPECT_EQ(outbox.given_up(topic), now_marked);
  EXPECT_EQ(stored_marks(), now_marked);
  EXPECT_TRUE(stored_ids().empty());

  auto restarted = outbox_with();
  EXPECT_EQ(restarted.restore(store, in_place, kNow + 10), 0u);
  EXPECT_EQ(restarted.given_up(topic), now_marked);
  restarted.forget_topic(topic);
  EXPECT_TRUE(restarted.given_up(topic).empty());
  EXPECT_TRUE(stored_marks().empty());
}

// What nobody who holds the conversation answers for is given up wherever it waits: taken by
// gossip and unconfirmed, waiting in memory, parked in the table (read on the pool, and a read of
// the parked rows under way brings nothing back).
TEST_F(LiveOutboxStoreTest, WhatNobodyAnswersForIsGivenUpWhereverItWaits) {
  chat("c");
  const auto topic = core::group_topic("c");
  for (int i = 0; i < 4; ++i) {
    const auto id = "m" + std::to_string(i);
    ASSERT_TRUE(core::enqueue_live_outbox(*store, id, "c", text(id), kNow + i));
  }
  std::vector<std::function<void()>> pool;
  const auto later = [&](std::function<void()> job) { pool.push_back(std::move(job)); };
  auto outbox = std::make_shared<LiveOutbox>(LiveOutboxLimits{.chat_topic_sends = 2}, [this] { return now; });
  outbox->hear_answers_from([](const p2p::PeerId&) { return true; });
  EXPECT_EQ(outbox->restore(store, later, kNow + 5), 4u);
  gossip.listeners.insert(topic);
  EXPECT_EQ(outbox->flush(gossip).sent, 2u) << "m0 and m1, taken";
  ASSERT_EQ(pool.size(), 1u) << "the read of m2 and m3 is under way";
  auto read = std::move(pool.front());
  pool.clear();
  gossip.listeners.clear();
  ASSERT_TRUE(core::enqueue_live_outbox(*store, "m4", "c", text("m4"), kNow + 6));
  ASSERT_EQ(outbox->publish(gossip, topic, LiveAudience::PrivateChat, "m4", text("m4"), kNow + 6), LiveOutcome::Waiting);
  EXPECT_EQ(outbox->give_up_unanswered(topic), 5u);
  read();
  while (!pool.empty()) {
    auto jobs = std::move(pool);
    pool.clear();
    for (auto& job : jobs) job();
  }
  std::vector<std::string> marked;
  for (const auto& mark : outbox->given_up(topic)) {
    EXPECT_EQ(mark.word, core::GivenUpWord::Unconfirmed) << mark.send_id;
    marked.push_back(mark.send_id);
  }
  std::sort(marked.begin(), marked.end());
  EXPECT_EQ(marked, (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4"}));
  EXPECT_EQ(stored_marks().size(), 5u);
  EXPECT_TRUE(stored_ids().empty());
  EXPECT_EQ(outbox->waiting(), 0u);
  EXPECT_EQ(outbox->settling(), 0u);
  EXPECT_EQ(outbox->awaited(topic), LiveAwaited{});
  gossip.listeners.insert(topic);
  gossip.published.clear();
  outbox->flush(gossip);
  EXPECT_TRUE(gossip.published.empty()) << "nothing given up goes";
}

// An id sent again after gossip took it (an album card published anew) keeps the row of the
// later send when the earlier one settles.
TEST_F(LiveOutboxStoreTest, AnIdSentAgainKeepsItsRowPastTheEarlierSettling) {
  group("g");
  const auto topic = core::group_topic("g");
  auto outbox = outbox_with();
  outbox.attach_store(store, in_place);
  gossip.listeners.insert(topic);
  row("tarjeta", "g", kNow);
  EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::Group, "tarjeta", {1}, kNow), LiveOutcome::Published);
  now += 10s;
  gossip.listeners.clear();
  row("tarjeta", "g", kNow + 10);
  EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::Group, "tarjeta", {2}, kNow + 10), LiveOutcome::Waiting);
  now += kLiveSettleTime;
  outbox.settle();
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"tarjeta"});
  EXPECT_EQ(outbox.waiting(topic), 1u);
}

TEST_F(LiveOutboxStoreTest, AnEnqueuedSendKeepsTimeOrderAndReplacesItsEarlierSelf) {
  auto outbox = outbox_with();
  const std::string topic = "t";
  outbox.enqueue(topic, LiveAudience::Group, "tarde", Bytes{'2'}, 20);
  outbox.enqueue(topic, LiveAudience::Group, "pronto", Bytes{'1'}, 10);
  outbox.enqueue(topic, LiveAudience::Group, "igual", Bytes{'3'}, 20);
  outbox.enqueue(topic, LiveAudience::Group, "pronto", Bytes{'1'}, 10);
  EXPECT_EQ(outbox.waiting(topic), 3u);
  gossip.listeners.insert(topic);
  outbox.flush(gossip, topic);
  EXPECT_EQ(gossip.published, (Published{{topic, "1"}, {topic, "2"}, {topic, "3"}}));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
