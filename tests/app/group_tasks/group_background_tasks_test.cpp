// The background group tasks that reach other subsystems: thumbnail reconciliation, the archive
// backfill with its activation queue, and the album card retraction resend. Each runs on the
// hand-driven clock over a real store; the neighbouring services are the wish log or the real
// page-thumbnail batch on a command queue.
#include <gtest/gtest.h>

#include "app/group_tasks/album_retraction_resend.hpp"
#include "app/group_tasks/group_archive_backfill.hpp"
#include "app/group_tasks/group_cards.hpp"
#include "app/group_tasks/group_thumb_reconcile.hpp"
#include "app/swarm_task/thumbs/page_thumb_requests.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/history/history_settings.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/nerve_outbox.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"
#include "tests/app/state/recording_group_neighbours.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::GroupNode;
using testing::TaskDriver;

constexpr std::int64_t kBackgroundNow = 1'700'000'000;

class GroupTasksTest : public ::testing::Test {
 protected:
  // Runs before each test, so requests to other subsystems are recorded as text. A test that wants
  // the real service sets its own neighbours afterwards.
  void SetUp() override { state.groups->set_neighbours(wishes); }

  // The row names a thumbnail whose image is not stored here, which is what counts as a hole.
  void thumb_hole(const std::string& group, const std::string& id, const std::string& thumb) {
    core::ChatMessage m;
    m.group_id = group;
    m.id = id;
    m.sender_peer_id = Bytes(38, 7);
    m.text = "foto";
    m.timestamp = 100;
    m.thumb_cid = thumb;
    ASSERT_TRUE(core::insert_message(node.store(), m));
  }
  // The creation time also fills the peer's bytes, so chats with different times get different
  // peers. It is cut to one byte, so values 256 apart would collide.
  void direct_chat(const std::string& id, std::int64_t chat_state, std::int64_t created_at) {
    core::DirectChatRow chat;
    chat.chat_id = id;
    chat.peer = Bytes(38, static_cast<std::uint8_t>(created_at));
    chat.state = chat_state;
    chat.created_at = created_at;
    ASSERT_TRUE(core::insert_direct_chat(node.store(), chat));
  }
  // The clock is fixed, which makes the age of a recorded miss exact. The callers check done()
  // without advancing the timers, so a reconciliation must finish without waiting.
  TaskDriver reconcile(const std::string& group) {
    return TaskDriver(timers(), p2p::boxed(reconcile_group_thumbs(state, node.env.state.store_cell->get(), group,
                                                                  "entry", [] { return kBackgroundNow; })));
  }
  // The cast is unchecked: it holds as long as the node's state was built with a manual timer
  // source.
  std::shared_ptr<p2p::ManualTimerSource> timers() {
    return std::static_pointer_cast<p2p::ManualTimerSource>(state.timers);
  }

  GroupNode node;
  // Refers into the node, which must therefore be declared first.
  AppState& state = node.env.state;
  std::shared_ptr<testing::RecordingGroupNeighbours> wishes = std::make_shared<testing::RecordingGroupNeighbours>();
  p2p::testing::LogCapture log;
};

TEST_F(GroupTasksTest, ThumbHolesGoInOneBatchToSiblingsFirstAndNeverForAPrivateChat) {
  thumb_hole("g", "m1", "t1");
  thumb_hole("g", "m2", "t2");
  {
    // With no device to ask, the pass ends with a log line and no request, and the holes remain
    // for the next pass.
    auto nobody = reconcile("g");
    EXPECT_TRUE(nobody.done());
    EXPECT_TRUE(wishes->calls().empty());
    EXPECT_EQ(log.lines_with("[THUMB-RECONCILE] group g has 2 thumb holes but no nerve known yet").size(), 1u);
  }
  state.nerve_peer_ids->insert(p2p::PeerId::random());
  EXPECT_TRUE(reconcile("g").done());
  EXPECT_EQ(log.lines_with("group g: 2 thumb holes (entry), requesting batch from 1 nerve candidate(s)").size(), 1u);

  const auto sibling = p2p::PeerId::random();
  // Once a sibling is known the nerve is still passed along behind it, so the second request below
  // carries one of each.
  state.device_peers->identified(sibling, true, false, core::LinkKind::Direct);
  EXPECT_TRUE(reconcile("g").done());
  EXPECT_EQ(log.lines_with("requesting batch from hermano " + core::peer_short(sibling) + " (detrás 1 nerve(s))").size(),
            1u);
  EXPECT_EQ(wishes->calls(), (std::vector<std::string>{"request_page_thumbs g siblings=0 nerves=1 cids=2",
                                                         "request_page_thumbs g siblings=1 nerves=1 cids=2"}));

  // This row is what marks "chat" as private. The hole stored next is of the same kind as those of
  // "g", so the chat row alone explains why no third request appears.
  core::DirectChatRow chat;
  chat.chat_id = "chat";
  chat.peer = Bytes(38, 3);
  ASSERT_TRUE(core::insert_direct_chat(node.store(), chat));
  thumb_hole("chat", "c1", "t9");
  EXPECT_TRUE(reconcile("chat").done());
  EXPECT_EQ(wishes->calls().size(), 2u) << "a private chat is not reconciled";
}

TEST_F(GroupTasksTest, ThumbHolesReachTheNetworkTaskAsOnePageThumbnailBatch) {
  auto [commands, queued] = p2p::channel<SwarmCommand>(4);
  // Replaces the recorder with the real service, which writes to the command queue. The callback
  // reports a failure if it is called at all.
  state.groups->set_neighbours(std::make_shared<swarm_task::PageThumbServices>(
      commands, [](std::string) { ADD_FAILURE() << "no chat registered"; }));
  thumb_hole("g", "m1", "t1");
  thumb_hole("g", "m2", "t2");
  const auto nerve = p2p::PeerId::random(), sibling = p2p::PeerId::random();
  state.nerve_peer_ids->insert(nerve);
  state.device_peers->identified(sibling, true, false, core::LinkKind::Direct);
  EXPECT_TRUE(reconcile("g").done());
  // The receiver is polled by hand, so it needs a context, and no event loop has to run.
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = queued.poll_recv(cx);
  ASSERT_TRUE(polled.is_ready() && *polled);
  // Points into the polled result, which must stay alive while the batch is examined.
  auto* batch = std::get_if<command::RequestPageThumbs>(&(*polled)->value);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->group_id, "g");
  // Compared as a set, because the order of the two ids is not part of what is promised.
  EXPECT_EQ(std::set<std::string>(batch->cids.begin(), batch->cids.end()), (std::set<std::string>{"t1", "t2"}));
  EXPECT_EQ(batch->siblings, std::vector{sibling});
  EXPECT_EQ(batch->nerves, std::vector{nerve});
  EXPECT_EQ(log.lines_with("[THUMB] page thumbs: requesting batch of 2 from 2 candidate(s) (1 hermano(s) primero)").size(),
            1u);
  EXPECT_TRUE(queued.poll_recv(cx).is_pending()) << "one batch";
}

TEST_F(GroupTasksTest, ReconcilingForgetsWeekOldMissesAndStartsThreeSecondsAfterEntering) {
  thumb_hole("g", "m1", "t1");
  state.nerve_peer_ids->insert(p2p::PeerId::random());
  {
    // The inner scope gives the writer back before the reconciliation below uses the same store.
    auto writer = node.store().lock_writer();
    // One miss dates from second 1, far beyond a week, and the other is 3600 s old. The first is
    // deleted and the second still blocks its thumbnail, so the only hole of "g" is not requested.
    ASSERT_TRUE(writer->exec("INSERT INTO thumb_misses (cid, asked_at) VALUES ('old', 1), ('t1', " +
                             std::to_string(kBackgroundNow - 3600) + ")"));
  }
  EXPECT_TRUE(reconcile("g").done());
  EXPECT_TRUE(wishes->calls().empty()) << "a thumbnail refused an hour ago stays out";
  // A count of 1 shows that forgetting is selective, since the recent miss must survive the pass
  // that removes the old one.
  auto reader = node.store().acquire_read_connection();
  auto left = reader->prepare("SELECT COUNT(*) FROM thumb_misses");
  ASSERT_TRUE(left && *left->step());
  EXPECT_EQ(*left->column_int(0), 1) << "the week-old miss is forgotten";

  // The spawned task lands in the node's list of launched tasks instead of running, so the test
  // can drive it itself.
  spawn_thumb_reconcile(state, "g", "entry");
  ASSERT_EQ(node.launched.size(), 1u);
  TaskDriver later(timers(), std::move(node.launched[0]));
  // At 2900 ms the task is still waiting, and the next 100 ms complete the three seconds.
  EXPECT_FALSE(later.advance(2900ms));
  EXPECT_TRUE(later.advance(100ms));
}

TEST_F(GroupTasksTest, TheArchiveBackfillQueuesEveryGroupOnceAndReregistersTheChatsThatNeedIt) {
  for (const std::string id : {"g1", "g2"}) {
    core::Group group;
    group.id = id;
    group.name = "Grupo " + id;
    ASSERT_TRUE(core::upsert_group(node.store(), group));
  }
  // "g1" is put in the queue before the backfill runs, so the backfill adds just "g2" and its log
  // says 1 although two groups exist.
  EXPECT_TRUE(queue_group_activation(state, "g1"));
  EXPECT_FALSE(queue_group_activation(state, "g1")) << "already waiting";
  // Of these five chats "active" and "new" are registered again. The blocked one, the archived one
  // and the one with a stored preview mark are passed over.
  direct_chat("active", 2, 1);
  direct_chat("blocked", core::kDirectChatBlocked, 2);
  direct_chat("archived", 2, 3);
  direct_chat("previewed", 1, 4);
  direct_chat("new", 1, 5);
  ASSERT_TRUE(core::archive_group(node.store(), "archived", "yo"));
  ASSERT_TRUE(core::set_config(node.store(), "hist:preview:previewed", "0"));

  TaskDriver backfill(timers(), p2p::boxed(archive_backfill(state)));
  // Advancing 89 s in steps of one second and then one more places the start at 90 s, with nothing
  // requested before.
  EXPECT_FALSE(backfill.advance(89s, 1s));
  EXPECT_TRUE(wishes->calls().empty());
  EXPECT_FALSE(backfill.advance(1s));
  EXPECT_EQ(log.lines_with("[ARCHIVE-BACKFILL] 1 grupo(s) sin registrar encolados para activarse").size(), 1u);
  // Just the first chat has been handled at this point. The second comes after a pause that ends
  // within the next 300 ms, so the chats do not all go out at once.
  EXPECT_EQ(wishes->calls(), std::vector<std::string>{"prepare_chat_record active"});
  EXPECT_TRUE(backfill.advance(300ms, 50ms));
  EXPECT_EQ(wishes->calls(),
            (std::vector<std::string>{"prepare_chat_record active", "prepare_chat_record new"}));
  EXPECT_EQ(log.lines_with("[ARCHIVE-BACKFILL] 2 chat(s) privados re-registrados con los nerves").size(), 1u);

  // Taking the groups out shows both the order and that "g1" was not queued twice, and it frees
  // "g1" to be queued again.
  auto& queue = state.groups->activation_queue();
  EXPECT_EQ(queue.pop_group_activation(), "g1") << "the groups wait for the activation worker, in order";
  EXPECT_EQ(queue.pop_group_activation(), "g2");
  EXPECT_TRUE(queue_group_activation(state, "g1")) << "the taken group may wait again";
}

TEST(ActivationQueue, EachGroupWaitsOnceInOrderAndIsDue120SecondsAfterItsQueuing) {
  ActivationQueue queue;
  // The queue receives its times as arguments, so no timer is needed and any starting instant will
  // do.
  const p2p::Instant start{};
  EXPECT_EQ(queue.next_activation_due(), std::nullopt);
  EXPECT_TRUE(queue.queue_group_activation("a", start));
  // The refused repeat must not renew the wait: the due time checked below is still start + 120 s,
  // not 125 s.
  EXPECT_FALSE(queue.queue_group_activation("a", start + std::chrono::seconds(5)));
  EXPECT_TRUE(queue.queue_group_activation("b", start + std::chrono::seconds(10)));
  EXPECT_EQ(queue.next_activation_due(), start + std::chrono::seconds(120)) << "the oldest group's";
  EXPECT_EQ(queue.pop_group_activation(), "a");
  // With "a" gone the due time is that of "b", queued at 10 s: 10 + 120 = 130.
  EXPECT_EQ(queue.next_activation_due(), start + std::chrono::seconds(130));
  // "a" comes back with an earlier instant than "b" but is taken after it, so the order is that of
  // the calls and not of the times.
  EXPECT_TRUE(queue.queue_group_activation("a", start)) << "taken ids may wait again";
  EXPECT_EQ(queue.queued_groups(), 2u);
  EXPECT_EQ(queue.pop_group_activation(), "b");
  EXPECT_EQ(queue.pop_group_activation(), "a");
  EXPECT_EQ(queue.pop_group_activation(), std::nullopt);
}

// The card's withdrawal goes once more, signed with the chat's pseudonym, into the chat's live
// outbox and to the Nerve nodes; a chat this device cannot sign for is only logged.
TEST_F(GroupTasksTest, ARetractionResendSignsWithThePseudonymOrIsOnlyLogged) {
  // The log shows the first eight characters, 01234567, and likewise card-123 for the card.
  const std::string chat_id = "0123456789abcdef0123456789abcdef";
  // The pseudonym depends on both the identity's secret and the chat id. The result is
  // dereferenced unchecked, so the chat id must be one for which a key can be derived.
  auto pseudonym = [&](const p2p::Keypair& identity) {
    return core::derive_chat_pseudonym_key(core::pchat_identity_secret(identity), chat_id)->peer_id.to_bytes();
  };
  core::DirectChatRow chat;
  chat.chat_id = chat_id;
  chat.peer = Bytes(38, 3);
  // Derived from an unrelated identity, so the key this device can derive does not match the one
  // stored with the chat.
  chat.my_pseudo = pseudonym(p2p::Keypair::generate_ed25519());
  ASSERT_TRUE(core::insert_direct_chat(node.store(), chat));
  EXPECT_TRUE(TaskDriver(timers(), p2p::boxed(resend_album_card_retraction(state, "card-123456789", chat_id))).done());
  EXPECT_EQ(log.lines_with("warning [CMD] reenvío de la retirada de una tarjeta de álbum card-123 del grupo 01234567: "
                           "Este chat privado pertenece a otra identidad.")
                .size(),
            1u);
  // The refusal leaves nothing behind in the live outbox, so no unsigned or wrongly signed
  // withdrawal waits to be sent.
  EXPECT_TRUE(core::list_live_outbox(node.store()).value().empty());

  chat.my_pseudo = pseudonym(node.keypair);
  // Storing the chat again under the same id must replace its pseudonym, as the resend succeeds on
  // that new value.
  ASSERT_TRUE(core::insert_direct_chat(node.store(), chat));
  EXPECT_TRUE(TaskDriver(timers(), p2p::boxed(resend_album_card_retraction(state, "card-123456789", chat_id))).done());
  // The single line is the one from the refused attempt above, as the log is kept for the whole
  // test.
  EXPECT_EQ(log.lines_with("[CMD] reenvío").size(), 1u) << "a retraction that went is silent";
  const auto live = core::list_live_outbox(node.store()).value();
  ASSERT_EQ(live.size(), 1u);
  // The prefix keeps the withdrawal's key apart from the card's own id.
  EXPECT_EQ(live[0].msg_id, "del:card-123456789");
  // The withdrawal is wrapped twice: the outbox row holds an envelope, and the envelope's payload
  // holds the signal.
  auto envelope = core::decode_gossip_envelope(live[0].envelope);
  ASSERT_TRUE(envelope);
  auto signal = core::decode_delete_media_signal(envelope->payload);
  ASSERT_TRUE(signal);
  // The sender is the chat's pseudonym, not the device's own peer id, and the signature checked
  // below must verify with it.
  EXPECT_EQ(signal->sender_peer_id, pseudonym(node.keypair));
  EXPECT_TRUE(signal->media_cid.empty()) << "the album's files are not the card's";
  EXPECT_TRUE(core::verify_delete_media(*signal));
  const auto nerve = core::list_nerve_outbox(node.store(), 10).value();
  // The same withdrawal also waits for the Nerve nodes, under a key with a prefix of its own.
  ASSERT_EQ(nerve.size(), 1u);
  EXPECT_EQ(nerve[0].key, "retract:card-123456789");
}

}  // namespace
}  // namespace corvetail::app
