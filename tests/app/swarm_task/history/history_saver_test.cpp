// The history saver's queue and task, driven by hand: a blocking pool that runs jobs only when
// the test says so shows that saves run one at a time and in queue order.
#include <gtest/gtest.h>

#include <deque>

#include "app/swarm_task/history/history_saver.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

// A new key each time, so two items never share a peer. Tests that need to know who sent something
// make their own keys.
p2p::PeerId saver_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

// The smallest item the saver can take. Its group name doubles as a label: the handler records it,
// so the order of handling can be read back.
HistoryReply failure_of(std::string group) {
  return HistoryReply{RequestFailed{std::move(group), saver_peer(), 0, core::HistoryRequestError::SendFailed}};
}

// A plain row of group g, as a page or a fetch carries it.
core::ChatMessage plain_row() {
  core::ChatMessage row;
  row.group_id = "g";
  row.id = "m1";
  row.sender_peer_id = Bytes(38, 0x42);
  row.timestamp = 1'700'000'000;
  row.text = "hola";
  return row;
}

// Holds each job until the test runs it, so a test can look at the saver while a save is still
// under way. run_one needs a queued job, which is why the tests check the size first. The job is
// taken off the queue before it runs, so one that adds another job does not disturb it.
struct ManualPool {
  std::deque<std::function<void()>> jobs;
  void run_one() {
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job();
  }
};

// The test holds the queue and polls the saver by hand, on a clock that moves only when told to.
// Nothing happens between polls except what the test does itself.
class HistorySaverTest : public ::testing::Test {
 protected:
  // Gives the least a saver needs, with no store. Tests that save real pages add one and replace
  // the pool with a function that runs each job on the spot.
  HistorySaverSetup setup() {
    HistorySaverSetup s;
    s.timers = clock;
    s.spawn_blocking = [this](std::function<void()> job) { pool.jobs.push_back(std::move(job)); };
    s.request_failed = [this](const RequestFailed& failed) {
      // The throw comes before the group is recorded, so a save that falls over leaves no trace in
      // handled and the test can see that later items still ran.
      if (failed.group_id == "rompe") throw std::runtime_error("fallo a propósito");
      handled.push_back(failed.group_id);
    };
    s.full_pass_tick = [this] { ++ticks; };
    return s;
  }
  // One turn of the saver. All turns share one waker, whose count shows whether something asked
  // for another turn.
  p2p::Poll<void> poll() {
    auto cx = waker.context();
    return saver->poll(cx);
  }
  // A store in the test's folder that holds the group "g".
  std::shared_ptr<core::SqliteStore> store_with_group() {
    auto store = core::open_store(folder.path() / "db");
    if (!store) throw std::runtime_error("the store did not open: " + store.error().message);
    core::Group group;
    group.id = "g";
    group.name = "g";
    if (!core::upsert_group(**store, group)) throw std::runtime_error("the group was not stored");
    return *store;
  }

  corvetail::testing::TempFolder folder;
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<HistorySaveQueue> queue = std::make_shared<HistorySaveQueue>(4);
  ManualPool pool;
  std::vector<std::string> handled;
  int ticks = 0;
  p2p::CountingWaker waker;
  p2p::BoxFuture<void> saver;
};

TEST_F(HistorySaverTest, TheQueueIsBoundedAndRefusesOnceItsSaverIsGone) {
  // Nobody has taken the receiving side yet, so the four items fill the queue exactly.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(enqueue_history_save(*queue, failure_of("g" + std::to_string(i))));
  EXPECT_FALSE(enqueue_history_save(*queue, failure_of("de más"))) << "a full queue drops, never waits";
  EXPECT_EQ(queue->backlog(), 4u) << "a dropped item never counted";

  // Taking the receiver and dropping it at once stands for a saver that has ended. The queue is
  // then empty but closed, so the refusal cannot come from its bound.
  auto gone = std::make_shared<HistorySaveQueue>(4);
  { auto receiver = gone->take_receiver(); }
  EXPECT_FALSE(enqueue_history_save(*gone, failure_of("g")));
  EXPECT_EQ(gone->backlog(), 0u);
}

TEST_F(HistorySaverTest, SavesOneAtATimeInQueueOrderAndGoesOnAfterAFailure) {
  for (const char* group : {"a", "rompe", "b", "c"}) ASSERT_TRUE(enqueue_history_save(*queue, failure_of(group)));
  // Installing takes the queue's receiver, so a second install has nothing to read from and gives
  // no task.
  saver = std::move(*install_history_saver(queue, setup()));
  EXPECT_FALSE(install_history_saver(queue, setup())) << "the receiving side is taken once";

  // Each poll starts one job, and the backlog seen after it goes 4, 3, 2, 1. The item in hand is
  // still counted because its save has not run yet.
  for (int expected_backlog = 4; expected_backlog > 0; --expected_backlog) {
    EXPECT_TRUE(poll().is_pending());
    ASSERT_EQ(pool.jobs.size(), 1u) << "the next save starts only when the last one finished";
    EXPECT_EQ(queue->backlog(), static_cast<std::uint64_t>(expected_backlog)) << "the item being saved still counts";
    pool.run_one();
  }
  // One more turn lets the saver take in the end of the last save and wait on the empty queue.
  EXPECT_TRUE(poll().is_pending());
  EXPECT_EQ(handled, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(queue->backlog(), 0u) << "a save that fell over leaves the backlog too";

  // The saver is waiting on an empty queue, so the new item has to wake it, or it would lie there
  // until something else did.
  ASSERT_TRUE(enqueue_history_save(*queue, failure_of("d")));
  EXPECT_GE(waker.count(), 1) << "a new item wakes the saver";
}

TEST_F(HistorySaverTest, TicksEveryMinuteBetweenSavesAndEndsWithItsQueue) {
  saver = std::move(*install_history_saver(queue, setup()));
  // The first turn sets the minute running; the clock has not moved since the saver was installed.
  EXPECT_TRUE(poll().is_pending());
  clock->advance(std::chrono::seconds(59));
  EXPECT_TRUE(poll().is_pending());
  EXPECT_TRUE(pool.jobs.empty());
  clock->advance(std::chrono::seconds(1));
  // The item arrives at the very moment the minute is up, so the tick and the save are both ready
  // in the same turn. The tick goes first: the first job run raises ticks, and the item is handled
  // only by the second.
  ASSERT_TRUE(enqueue_history_save(*queue, failure_of("a")));
  EXPECT_TRUE(poll().is_pending());
  ASSERT_EQ(pool.jobs.size(), 1u) << "the tick and a save never run at once";
  pool.run_one();
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(poll().is_pending());
  pool.run_one();
  EXPECT_EQ(handled, (std::vector<std::string>{"a"}));

  // This was the last share of the queue's sending side. The saver must not hold one of its own,
  // or it would never see its queue close.
  queue.reset();
  EXPECT_TRUE(poll().is_ready()) << "no sender left: the saver ends";
}

// The members' catch-up is looked at when it says, not only on the minute, and hears of a page
// refused for now, which the full-pass bookkeeping does not: that page is still to come.
TEST_F(HistorySaverTest, TheCatchUpIsLookedAtWhenItSaysAndARefusalReachesItAlone) {
  auto s = setup();
  // Five seconds, well short of the minute, so a job at that moment can only be the catch-up's
  // look.
  std::optional<p2p::Instant> due = clock->now() + std::chrono::seconds(5);
  int looks = 0;
  std::vector<PagingMove> moves;
  s.paging_due = [&](const p2p::Context&) { return due; };
  s.paging_tick = [&] {
    ++looks;
    // Clearing the time is what stops the looks. Were it left in the past, the catch-up would
    // still be due at the next turn.
    due.reset();
  };
  s.paging_moved = [&](const PagingMove& move) { moves.push_back(move); };
  saver = std::move(*install_history_saver(queue, std::move(s)));
  EXPECT_TRUE(poll().is_pending());
  clock->advance(std::chrono::seconds(4));
  EXPECT_TRUE(poll().is_pending());
  EXPECT_TRUE(pool.jobs.empty());
  // Four seconds gave no job; the fifth reaches the due time and gives exactly one.
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(poll().is_pending());
  ASSERT_EQ(pool.jobs.size(), 1u);
  pool.run_one();
  EXPECT_EQ(looks, 1);
  EXPECT_EQ(ticks, 0) << "the full passes keep their minute";

  // The first item is a page refused but to be asked again, the second one given up for good. Both
  // go through the same queue and differ only in this flag and their group.
  for (const bool asked_again : {true, false}) {
    auto item = failure_of(asked_again ? "g" : "h");
    std::get<RequestFailed>(item.value).asked_again = asked_again;
    ASSERT_TRUE(enqueue_history_save(*queue, std::move(item)));
    EXPECT_TRUE(poll().is_pending());
    ASSERT_EQ(pool.jobs.size(), 1u);
    pool.run_one();
  }
  EXPECT_EQ(handled, std::vector<std::string>{"h"}) << "the refused page did not fail";
  // The catch-up hears of both items in order, with refused set only for the one that is asked
  // again.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_TRUE(moves[0].refused);
  EXPECT_FALSE(moves[1].refused);
  EXPECT_EQ(looks, 1) << "nothing due since";
}

TEST_F(HistorySaverTest, AStoreErrorLeavesThePageUnsavedAndItsRunHearsItFailed) {
  const auto store = store_with_group();
  {
    // The writer is held for this block only, so it is free again before any page is saved.
    auto writer = store->lock_writer();
    // The messages table gone: whatever the page's rows are, storing and counting them fails.
    ASSERT_TRUE(writer->exec("ALTER TABLE messages RENAME TO messages_away"));
  }
  std::vector<SavedPage> delivered;
  std::vector<std::string> failed;
  auto s = setup();
  s.store = store;
  // Work handed to the pool runs on the spot, so the results can be checked as soon as the save
  // returns.
  s.spawn_blocking = [](std::function<void()> job) { job(); };
  s.deliver = [&](SavedPage page) { delivered.push_back(std::move(page)); };
  s.request_failed = [&](const RequestFailed& f) { failed.push_back(f.group_id); };

  const auto row = plain_row();
  // Builds a page with one valid, framed row, so the failure comes from the store and not from the
  // answer. The ticket ties an owned page to the request of its run; an unowned page has none.
  auto page_of = [&](PageOrigin::Kind kind, std::optional<std::uint64_t> ticket) {
    PageReply page{{kind, "g", 0, ticket, std::nullopt, std::nullopt}, {}, clock->now(), saver_peer()};
    core::append_frame(page.response.messages, core::encode_chat_message(row));
    return HistoryReply{std::move(page)};
  };
  // The run gets its ticket 7 back with an error in place of an answer. Without that delivery it
  // would not learn how its request ended.
  save_history_reply(s, page_of(PageOrigin::Kind::Owned, 7));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].ticket, 7u);
  ASSERT_FALSE(delivered[0].answer) << "the run counts the request as failed and asks again";
  EXPECT_FALSE(delivered[0].answer.error().empty());
  EXPECT_TRUE(failed.empty()) << "the run is the one that counts it";

  // With no run to deliver to, the same failure goes to request_failed instead, so each page's
  // failure is counted in one place.
  save_history_reply(s, page_of(PageOrigin::Kind::Unowned, std::nullopt));
  EXPECT_EQ(failed, (std::vector<std::string>{"g"})) << "unwatched: the full-pass bookkeeping counts it";
}

// A member that was elsewhere hears of a withdrawal and of likes from a page alone, with no new
// row in it: the row goes with its media and the interface hears of both; a page that brings
// nothing new tells nothing. A like counts by the node's book of the group's members.
TEST_F(HistorySaverTest, APagesWithdrawalsAndLikesReachTheInterface) {
  const auto store = store_with_group();
  const auto ana = p2p::Keypair::generate_ed25519();
  auto photo = plain_row();
  // The sender has to be the id of the key that signs the withdrawal below, which the filler bytes
  // of the plain row are not.
  photo.sender_peer_id = p2p::PeerId::from_public_key(ana.public_key()).to_bytes();
  photo.media_cid = "cidfoto";
  ASSERT_TRUE(core::insert_message(*store, photo));
  auto liked = plain_row();
  liked.id = "m2";
  ASSERT_TRUE(core::insert_message(*store, liked));
  const auto beto = p2p::Keypair::generate_ed25519();
  const auto beto_peer = p2p::PeerId::from_public_key(beto.public_key()).to_bytes();
  auto events = std::make_shared<testing::RecordingEvents>();
  std::vector<core::AppliedDeletion> withdrawn;
  auto s = setup();
  s.store = store;
  s.events = events;
  // The book knows only beto, the one who signs the like, and it answers the same for any group.
  s.members = [beto_peer](std::string_view, ByteView person) { return std::ranges::equal(person, beto_peer); };
  s.spawn_blocking = [](std::function<void()> job) { job(); };
  s.withdraw_media = [&](const core::AppliedDeletion& deletion) { withdrawn.push_back(deletion); };

  core::DeleteMediaSignal signal{"m1", "g", "cidfoto", {}, 1'700'000'100, {}};
  core::sign_delete_media(signal, ana);
  core::ContentLike like{"l1", "m2", "g", {}, 0.5, 1'700'000'200, {}};
  core::sign_like(like, beto);
  // Neither page carries a message row, so whatever the interface hears comes from the deletion or
  // the like. The like goes into both pages, so the second brings only what is already held.
  auto page_with = [&](bool with_deletion) {
    PageReply page{{PageOrigin::Kind::Unowned, "g", 0, std::nullopt, std::nullopt, std::nullopt}, {}, clock->now(),
                   saver_peer()};
    if (with_deletion) core::append_frame(page.response.deletions, core::encode_delete_media_signal(signal));
    core::append_frame(page.response.likes, core::encode_content_like(like));
    return HistoryReply{std::move(page)};
  };
  // The withdrawal reaches two listeners: withdraw_media gets the signal with the pieces to
  // remove, here the photo's single cid, and the interface gets the row's id, group and media.
  save_history_reply(s, page_with(true));
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].signal, signal);
  EXPECT_EQ(withdrawn[0].pieces, std::vector<std::string>{"cidfoto"});
  EXPECT_EQ(events->payloads("message-deleted"),
            std::vector<std::string>{R"({"message_id":"m1","group_id":"g","media_cid":"cidfoto"})"});
  // The payload is the group's id as a JSON string, and it is told once for the page.
  EXPECT_EQ(events->payloads("moderation-updated"), std::vector<std::string>{R"("g")"});

  save_history_reply(s, page_with(false));
  EXPECT_EQ(events->payloads("moderation-updated").size(), 1u) << "a like already held is no news";
  EXPECT_EQ(withdrawn.size(), 1u);
}

// Rows fetched by id answer their asker on the item's own channel: one outcome per item asked,
// or the broken-answer failure; the interface hears of new rows only when some were stored.
TEST_F(HistorySaverTest, RowsFetchedByIdAnswerTheirAsker) {
  // The group is not put into this store, and the fetched row is still expected to be saved.
  auto store = core::open_store(folder.path() / "db");
  ASSERT_TRUE(store) << store.error().message;
  auto events = std::make_shared<testing::RecordingEvents>();
  auto s = setup();
  s.store = *store;
  s.events = events;
  s.is_own_account = [](const p2p::PeerId&) { return true; };

  const auto row = plain_row();
  Bytes one_row;
  core::append_frame(one_row, core::encode_chat_message(row));
  struct Case {
    const char* name;
    Bytes answer;
    std::vector<core::AskedItem> asked;
    std::optional<std::uint8_t> outcome;  // of the one item asked; none: the answer is broken
    std::size_t new_message_events;
  };
  // The cases run in order on one store and one event recorder, so the last column is a running
  // total: the first case stores a row and brings it to 1, and the other two leave it there.
  const std::vector<Case> cases = {
      {"a row stored", one_row, {{"m1", row.timestamp}}, core::recon_outcome::saved, 1},
      {"nothing came", {}, {{"m2", row.timestamp}}, core::recon_outcome::not_arrived, 1},
      {"a row cut short", Bytes{0, 0, 0, 9, 1}, {{"m3", row.timestamp}}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own channel. The sending half travels inside the item and the test keeps
    // the other as the asker.
    auto [reply, asker] = p2p::oneshot<ByIdOutcome>();
    ByIdReply rows{"g", c.asked, c.answer, {}, clock->now(), saver_peer(), false, std::move(reply)};
    save_history_reply(s, HistoryReply{std::move(rows)});
    auto cx = waker.context();
    // A single poll with no waiting, so the answer must already have been sent when the save
    // returned.
    auto heard = asker.poll(cx);
    ASSERT_TRUE(heard.is_ready() && heard->has_value()) << "the asker always hears back";
    const auto& outcome = **heard;
    // An item that did not come is still an answer, with its own outcome. Bytes that cannot be
    // read as whole rows fail the request as a whole, so m3 gets no outcome of its own.
    if (c.outcome) {
      ASSERT_TRUE(outcome) << outcome.error().text;
      ASSERT_EQ(outcome->items.size(), 1u);
      EXPECT_EQ(outcome->items[0].outcome, *c.outcome);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, core::ReconRequestFailure::Kind::Broken);
      EXPECT_EQ(outcome.error().text, "filas: entrada cortada");
    }
    EXPECT_EQ(events->payloads("new-message").size(), c.new_message_events);
  }
  // Three answers gave one event, and its payload is a fixed word rather than the group or the
  // row.
  EXPECT_EQ(events->payloads("new-message"), std::vector<std::string>{"\"p2p-sync\""});
}

}  // namespace
}  // namespace corvetail::app::swarm_task
