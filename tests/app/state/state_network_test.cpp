#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/downloads/download_parts.hpp"
#include "app/runtime/runtime.hpp"
#include "app/state/state.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

p2p::PeerId some_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

// The network task's side of the queue, answered by hand; time moves only when told.
class StateNetworkTest : public ::testing::Test {
 protected:
  explicit StateNetworkTest(std::size_t capacity = 16) : channel_(p2p::channel<SwarmCommand>(capacity)) {}

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> channel_;
  SwarmCommandReceiver& network = channel_.second;
  AppState state{channel_.first, timers, downloads::make_download_parts};
  p2p::CountingWaker waker;
  p2p::Context cx = waker.context();

  template <class T>
  T& next_command() {
    auto command = network.try_recv();
    EXPECT_TRUE(command.has_value());
    taken_ = std::move(command);
    return std::get<T>(taken_->value);
  }
  void end_network_task() { network.close(); while (network.try_recv()) {} }
  void fill_queue() {
    while (SwarmCommandSender(state.swarm_tx).try_send(SwarmCommand{command::PutRecord{}})) {}
  }

  template <class T>
  static T ready_value(p2p::BoxFuture<T>& future, p2p::Context& cx) {
    auto polled = future->poll(cx);
    EXPECT_TRUE(polled.is_ready());
    return polled.take();
  }

  std::optional<SwarmCommand> taken_;
};

TEST_F(StateNetworkTest, AfterTheNetworkTaskHasEndedEveryOperationEndsAtOnce) {
  end_network_task();
  auto peers = state.connected_peers();
  EXPECT_TRUE(ready_value(peers, cx).empty());
  auto dialled = state.dial_with_reply(p2p::Multiaddr());
  EXPECT_EQ(ready_value(dialled, cx).error().message, kNetworkTaskDropped);
  auto subscribed = state.subscribe_group("t");
  EXPECT_EQ(ready_value(subscribed, cx).error().message, kNetworkTaskDropped);
  auto has = state.lethe_has_cids({"a"}, some_peer());
  EXPECT_FALSE(ready_value(has, cx).has_value());
  auto members = state.kad_op_35("g");
  EXPECT_TRUE(ready_value(members, cx).empty());
  auto recon = state.recon_exchange(Bytes(4), Bytes(4), some_peer(), {}, 0);
  EXPECT_EQ(ready_value(recon, cx).error().kind, core::ReconRequestFailure::Kind::Queue);
}

TEST_F(StateNetworkTest, ADroppedCommandClosesItsReply) {
  auto peers = state.connected_peers();
  EXPECT_TRUE(peers->poll(cx).is_pending());
  network.try_recv();  // taken and dropped unanswered
  EXPECT_GE(waker.count(), 1);
  EXPECT_TRUE(ready_value(peers, cx).empty());

  auto chunk = state.request_chunk_range("cid", some_peer(), 0, 7, 1024);
  EXPECT_TRUE(chunk->poll(cx).is_pending());
  auto& asked = next_command<command::RequestChunkRange>();
  EXPECT_EQ(asked.ledger_value, 7u);
  EXPECT_EQ(asked.length, 1024u);
  asked.reply.send(Bytes{1, 2, 3});
  EXPECT_EQ(*ready_value(chunk, cx), (Bytes{1, 2, 3}));
}

TEST_F(StateNetworkTest, ReconArgumentCapsRefuseBeforeQueueing) {
  struct Case {
    const char* name;
    std::function<p2p::BoxFuture<ReconAnswer>()> call;
    std::optional<std::string> refusal;
  };
  auto items = [](std::size_t count, std::size_t id_size, std::uint64_t value = 1) {
    return std::vector<ReconItem>(count, ReconItem{Bytes(id_size, 1), value});
  };
  const auto peer = some_peer();
  const std::vector<Case> cases = {
      {"group id of 256", [&] { return state.recon_exchange(Bytes(256), {}, peer, {}, 0); }, std::nullopt},
      {"group id of 257", [&] { return state.recon_exchange(Bytes(257), {}, peer, {}, 0); },
       "id de grupo de más de 256 bytes"},
      {"payload of 256 KiB", [&] { return state.recon_exchange(Bytes(1), Bytes(262'144), peer, {}, 0); }, std::nullopt},
      {"payload past 256 KiB", [&] { return state.recon_exchange(Bytes(1), Bytes(262'145), peer, {}, 0); },
       "payload de más de 256 KiB"},
      {"500 items", [&] { return state.recon_request_items(Bytes(1), items(500, 128), peer, {}); }, std::nullopt},
      {"501 bad items: count first", [&] { return state.recon_request_items(Bytes(1), items(501, 0), peer, {}); },
       "más de 500 elementos"},
      {"empty id", [&] { return state.recon_request_items(Bytes(1), items(1, 0), peer, {}); }, "elemento no válido"},
      {"id of 129", [&] { return state.recon_request_items(Bytes(1), items(1, 129), peer, {}); }, "elemento no válido"},
      {"value 2^64-1", [&] { return state.recon_request_items(Bytes(1), items(1, 4, UINT64_MAX), peer, {}); },
       "elemento no válido"},
      {"group id before items", [&] { return state.recon_request_items(Bytes(300), items(501, 0), peer, {}); },
       "id de grupo de más de 256 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = c.call();
    auto polled = answer->poll(cx);
    if (c.refusal) {
      ASSERT_TRUE(polled.is_ready());
      EXPECT_EQ(polled->error().kind, core::ReconRequestFailure::Kind::Invalid);
      EXPECT_EQ(polled->error().text, *c.refusal);
      EXPECT_FALSE(network.try_recv().has_value()) << "a refused call queues nothing";
    } else {
      EXPECT_TRUE(polled.is_pending());
      EXPECT_TRUE(network.try_recv().has_value());
    }
  }
}

TEST_F(StateNetworkTest, ReconAnswerDeadlineCountsFromQueueing) {
  auto answer = state.recon_exchange(Bytes(1), Bytes(1), some_peer(), {}, 0);
  EXPECT_TRUE(answer->poll(cx).is_pending());
  auto& asked = next_command<command::ReconExchange>();
  timers->advance(74s);
  EXPECT_TRUE(answer->poll(cx).is_pending());
  timers->advance(1s);
  EXPECT_EQ(ready_value(answer, cx).error().kind, core::ReconRequestFailure::Kind::Timeout);
  answer.reset();
  EXPECT_TRUE(asked.reply.is_canceled()) << "a late answer finds nobody waiting";
}

TEST_F(StateNetworkTest, LetheAnswerMustComeWithinFiveSecondsAndMatchTheCount) {
  struct Case {
    const char* name;
    std::optional<Bytes> answer;
    std::chrono::seconds wait;
    std::optional<Bytes> expected;
  };
  const std::vector<Case> cases = {
      {"one byte per cid", Bytes{1, 0}, 4s, Bytes{1, 0}},
      {"one byte short", Bytes{1}, 0s, std::nullopt},
      {"one byte too many", Bytes{1, 0, 1}, 0s, std::nullopt},
      {"no answer in 5 s", std::nullopt, 5s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto has = state.lethe_has_cids({"a", "b"}, some_peer());
    EXPECT_TRUE(has->poll(cx).is_pending());
    auto& asked = next_command<command::LetheHasCids>();
    timers->advance(c.wait);
    if (c.answer) asked.reply.send(*c.answer);
    EXPECT_EQ(ready_value(has, cx), c.expected);
  }
}

TEST_F(StateNetworkTest, HistoryRequestRoutesAndLimits) {
  const auto peer = some_peer();
  {
    SCOPED_TRACE("first answer late");
    auto history = state.request_history_timed("g", 2s, peer, 10);
    EXPECT_TRUE(history->poll(cx).is_pending());
    auto& asked = next_command<command::RequestHistory>();
    ASSERT_TRUE(std::holds_alternative<command::HistoryToReplyWithFirstAnswer>(asked.route));
    timers->advance(2s);
    EXPECT_EQ(ready_value(history, cx).error(), HistoryRequestError::FirstAnswerLate);
  }
  {
    SCOPED_TRACE("first answer, then the page");
    auto history = state.request_history_timed("g", 2s, peer, 10);
    EXPECT_TRUE(history->poll(cx).is_pending());
    auto& route = std::get<command::HistoryToReplyWithFirstAnswer>(next_command<command::RequestHistory>().route);
    route.first_answer.send({});
    timers->advance(3s);
    EXPECT_TRUE(history->poll(cx).is_pending());
    core::HistorySyncResponse page;
    page.total = 9;
    route.reply.send(page);
    EXPECT_EQ(*ready_value(history, cx), page);
  }
  {
    SCOPED_TRACE("75 s deadline");
    auto history = state.request_history_timed("g", std::nullopt, peer, 10);
    EXPECT_TRUE(history->poll(cx).is_pending());
    EXPECT_TRUE(std::holds_alternative<command::HistoryToReply>(next_command<command::RequestHistory>().route));
    timers->advance(75s);
    EXPECT_EQ(ready_value(history, cx).error(), HistoryRequestError::Deadline);
  }
  {
    SCOPED_TRACE("saver route");
    auto saved = state.request_history("g", peer, 10);
    EXPECT_TRUE(saved->poll(cx).is_ready());
    EXPECT_TRUE(std::holds_alternative<command::HistoryToSaver>(next_command<command::RequestHistory>().route));
  }
}

class FullQueueTest : public StateNetworkTest {
 protected:
  FullQueueTest() : StateNetworkTest(1) {}
};

TEST_F(FullQueueTest, WaitRulesOnAFullQueue) {
  fill_queue();
  // "10 s for room": gives up.
  auto history = state.request_history_timed("g", std::nullopt, some_peer(), 0);
  EXPECT_TRUE(history->poll(cx).is_pending());
  auto broadcast = state.request_media_from_all("cid");
  EXPECT_TRUE(broadcast->poll(cx).is_pending());
  // "wait for room": never gives up.
  auto peers = state.connected_peers();
  EXPECT_TRUE(peers->poll(cx).is_pending());
  timers->advance(10s);
  EXPECT_EQ(ready_value(history, cx).error(), HistoryRequestError::NotQueued);
  EXPECT_TRUE(broadcast->poll(cx).is_ready());
  EXPECT_TRUE(peers->poll(cx).is_pending());
  network.try_recv();  // room for one
  EXPECT_TRUE(peers->poll(cx).is_pending());
  auto& asked = next_command<command::GetConnectedPeers>();
  const auto peer = some_peer();
  asked.reply.send({peer});
  EXPECT_EQ(ready_value(peers, cx), std::vector<p2p::PeerId>{peer});
}

TEST_F(FullQueueTest, ATrackedRequestWithoutRoomFor10sEndsItsProgressWithAWarning) {
  p2p::testing::LogCapture log;
  fill_queue();
  auto request = state.request_media_tracked("cid", true, {});
  EXPECT_TRUE(request.queued->poll(cx).is_pending());
  EXPECT_TRUE(request.progress.poll_recv(cx).is_pending()) << "readable at once, nothing yet";
  timers->advance(10s);
  EXPECT_TRUE(request.queued->poll(cx).is_ready());
  auto ended = request.progress.poll_recv(cx);
  ASSERT_TRUE(ended.is_ready());
  EXPECT_FALSE(*ended) << "the dropped command took the sending end with it";
  EXPECT_EQ(log.lines_with("[NET] RequestMediaTracked timed out after 10s (network thread saturated)").size(), 1u);
}

TEST_F(StateNetworkTest, ATrackedRequestCarriesTheSendingEndOfItsProgressQueue) {
  p2p::testing::LogCapture log;
  const auto peer = some_peer();
  auto request = state.request_media_tracked("cid", false, {peer});
  EXPECT_TRUE(request.queued->poll(cx).is_ready());
  auto& asked = next_command<command::RequestMediaTracked>();
  EXPECT_EQ(asked.cid, "cid");
  EXPECT_FALSE(asked.broadcast);
  EXPECT_EQ(asked.peers, std::vector{peer});
  ASSERT_TRUE(asked.tracker.try_send(MediaTrackEvent{MediaTrackOutcome{8, peer}}));
  auto heard = request.progress.poll_recv(cx);
  ASSERT_TRUE(heard.is_ready() && *heard);
  EXPECT_EQ(std::get<MediaTrackOutcome>(**heard).kind, 8);

  end_network_task();
  auto refused = state.request_media_tracked("cid", false, {peer});
  EXPECT_TRUE(refused.queued->poll(cx).is_ready());
  auto ended = refused.progress.poll_recv(cx);
  ASSERT_TRUE(ended.is_ready());
  EXPECT_FALSE(*ended);
  EXPECT_EQ(log.lines_with("[NET] RequestMediaTracked failed (channel closed): ").size(), 1u);
}

TEST_F(FullQueueTest, DetachedBroadcastOffTheRuntimeNeverWaits) {
  fill_queue();
  state.request_media_from_all_detached("cid");  // returns at once, nothing sent
  auto queued = network.try_recv();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(std::holds_alternative<command::PutRecord>(queued->value));
  state.request_media_from_all_detached("cid");
  auto offered = network.try_recv();
  ASSERT_TRUE(offered);
  EXPECT_TRUE(std::get<command::RequestMediaFromAll>(offered->value).group_ids.empty());
}

TEST_F(StateNetworkTest, DetachedBroadcastOnTheRuntimeReturnsBeforeQueueing) {
  asio::io_context io;
  {
    RuntimeScope scope(io);
    state.request_media_from_all_detached("cid");
    EXPECT_FALSE(network.try_recv().has_value());
  }
  io.run();
  auto sent = network.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(std::get<command::RequestMediaFromAll>(sent->value).cid, "cid");
}

// A waker that lets a test thread sleep until another thread wakes the task.
class BlockingWaker final : public p2p::WakeTarget {
 public:
  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

TEST_F(StateNetworkTest, BroadcastNamesTheGroupsOfTheContentOnceTheStoreIsSet) {
  auto unset = state.request_media_from_all("cid");
  EXPECT_TRUE(unset->poll(cx).is_ready());
  EXPECT_TRUE(next_command<command::RequestMediaFromAll>().group_ids.empty()) << "no store yet: no groups";

  testing::TempFolder folder;
  auto store = core::open_store(folder / "db");
  ASSERT_TRUE(store);
  core::ChatMessage message;
  message.id = "m";
  message.group_id = "g";
  message.media_cid = "cid";
  ASSERT_TRUE(core::insert_message(**store, message));
  AppState copy = state;  // a copy made before the store is set sees it once set
  state.store_cell->set(*store);

  auto waker = std::make_shared<BlockingWaker>();
  p2p::Context blocking_cx{p2p::Waker(waker)};
  auto broadcast = copy.request_media_from_all("cid");
  while (broadcast->poll(blocking_cx).is_pending()) waker->wait();
  EXPECT_EQ(next_command<command::RequestMediaFromAll>().group_ids, std::vector<std::string>{"g"});
}

}  // namespace
}  // namespace corvetail::app
