// The media digest pass over a real store, on the hand-driven clock: which read markers leave,
// to whom, in which chunks; and the network task's side, which asks only connected peers.
#include "app/media_digest/media_digest_pass.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/commands/media/media_upkeep_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/media_digest/digest_queries.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::TaskDriver;

// Drives the media digest pass, its periodic tick and the refresh command by hand over a real
// store, then the network side's record of requests. The fixture's AppState sends into a channel
// whose receiving end the tests drain, so a test plays the network task: it answers
// GetConnectedPeers and collects the QueryMediaDigest commands that follow. Read markers written
// with mark() are the input, and the peers asked are the connected ones joined with the extra set.
p2p::PeerId random_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

class MediaDigestPassTest : public ::testing::Test {
 protected:
  void SetUp() override { store = swarm_task::testing::open_test_store(folder, own.to_bytes()); }
  void mark(const std::string& group_id, std::int64_t read_ts) {
    ASSERT_TRUE(core::set_config(*store, "read_ts:" + group_id, std::to_string(read_ts)));
  }
  /// Runs one pass, answering the connected-peer question with `connected`; the queries it queued.
  std::vector<command::QueryMediaDigest> pass(const std::vector<p2p::PeerId>& connected) {
    TaskDriver task(timers, p2p::boxed(rebuild_media_digest(state, store, extra_peers, own)));
    std::vector<command::QueryMediaDigest> queries;
    // The limit of 100 rounds turns a pass that never ends into a failed check below instead of a
    // hang. Commands are drained before each poll, so a question queued by one poll has its answer
    // by the next.
    for (int round = 0; round < 100 && !task.done(); ++round) {
      while (auto next = queue.second.try_recv()) {
        if (auto* asked = std::get_if<command::GetConnectedPeers>(&next->value)) (void)asked->reply.send(connected);
        if (auto* query = std::get_if<command::QueryMediaDigest>(&next->value)) queries.push_back(std::move(*query));
      }
      task.poll();
    }
    EXPECT_TRUE(task.done());
    // The last poll can queue commands and finish the task in one go, which ends the loop before
    // they are read; this second drain collects them.
    while (auto next = queue.second.try_recv()) {
      if (auto* query = std::get_if<command::QueryMediaDigest>(&next->value)) queries.push_back(std::move(*query));
    }
    return queries;
  }

  corvetail::testing::TempFolder folder;
  p2p::PeerId own = random_peer();
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(64);
  // Members are initialised in the order they are declared, and this one reads queue.first and
  // timers, so both must stay above it.
  AppState state{queue.first, timers, downloads::make_download_parts};
  std::shared_ptr<SharedPeerSet> extra_peers = std::make_shared<SharedPeerSet>();
  p2p::testing::LogCapture log;
};

TEST_F(MediaDigestPassTest, SixHundredGroupsGoInChunksOf256ToEveryPeerOnce) {
  // Padding to three digits makes text order agree with number order, so g000 opens the first
  // chunk and g599 closes the last.
  for (int i = 0; i < 600; ++i) mark(fmt::format("g{:03}", i), i);
  const auto both = random_peer();
  extra_peers->insert(both);
  const std::vector<p2p::PeerId> connected = {random_peer(), both, random_peer()};
  const auto queries = pass(connected);
  ASSERT_EQ(queries.size(), 3u);
  // 600 markers fill two chunks of 256, and the 88 left over make the third.
  const std::size_t sizes[] = {256, 256, 88};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(queries[i].groups.size(), sizes[i]);
    EXPECT_EQ(queries[i].peers.size(), 3u) << "a peer both connected and listed is asked once";
    EXPECT_TRUE(std::is_sorted(queries[i].peers.begin(), queries[i].peers.end()));
  }
  EXPECT_EQ(queries[0].groups.front(), (core::DigestEntry{"g000", 0}));
  EXPECT_EQ(queries[2].groups.back(), (core::DigestEntry{"g599", 599}));
  const auto lines = log.lines_with("[DIGEST]");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Ronda enviada a 3 peer(s), chunk 1/3 (256 grupos)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("chunk 2/3 (256 grupos)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("chunk 3/3 (88 grupos)"), std::string::npos) << lines[2];
}

TEST_F(MediaDigestPassTest, NothingLeavesWithoutMarkersOfGroupsOrWithoutPeers) {
  EXPECT_TRUE(pass({random_peer()}).empty()) << "no marker at all";

  core::DirectChatRow chat;
  chat.chat_id = "chat-1";
  chat.peer = Bytes(38, 1);
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  mark("chat-1", 5);
  EXPECT_TRUE(pass({random_peer()}).empty()) << "a private chat's marker is never told";

  // From here there is one marker that may be told, so the next empty result can only come from
  // having no peers.
  mark("g1", 7);
  EXPECT_TRUE(pass({}).empty()) << "nobody connected and no listed peer";
  const auto queries = pass({random_peer()});
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].groups, (std::vector<core::DigestEntry>{{"g1", 7}}));
}

TEST_F(MediaDigestPassTest, TheTickPassesEvery120SecondsTheFirstAfter120) {
  mark("g1", 1);
  TaskDriver tick(timers, p2p::boxed(media_digest_tick(state, store, extra_peers, own)));
  // Counts the questions queued since the last call and answers each with no peers, so the pass
  // ends without a query. The poll afterwards lets the tick take that answer in and go back to
  // waiting.
  const auto asked = [&] {
    std::size_t count = 0;
    while (auto next = queue.second.try_recv()) {
      if (auto* question = std::get_if<command::GetConnectedPeers>(&next->value)) {
        (void)question->reply.send(std::vector<p2p::PeerId>{});
        ++count;
      }
    }
    tick.poll();
    return count;
  };
  // Stops one second short of the first pass; the single second that follows reaches 120 s, which
  // pins the boundary from both sides.
  tick.advance(119s, 1s);
  EXPECT_EQ(asked(), 0u);
  tick.advance(1s);
  EXPECT_EQ(asked(), 1u);
  tick.advance(120s, 1s);
  EXPECT_EQ(asked(), 1u);
}

TEST_F(MediaDigestPassTest, TheRefreshCommandRunsOnePassEachTimeAndAnswersNull) {
  const auto keypair = p2p::Keypair::generate_ed25519();
  // The account needs a keypair, and random_peer() throws its own away, so a new pair is made and
  // own is changed to match it.
  own = p2p::PeerId::from_public_key(keypair.public_key());
  state.store_cell->set(store);
  state.account->set(RunningIdentity{keypair, own, folder.path(), folder.path(), false, nullptr, std::nullopt}, "", {});
  // Each call's pass asks once for the connected peers when there is a marker to tell.
  const auto refresh = [&] {
    auto answer = refresh_media_digest(CommandEnv{state}, CommandArgs("refresh_media_digest", std::make_shared<const nlohmann::json>(nlohmann::json::object())));
    p2p::CountingWaker waker;
    auto cx = waker.context();
    std::size_t asked = 0;
    // Here the poll comes first and the drain second: a question queued by one poll is answered
    // before the next. Leaving the loop without an answer is reported as a failure.
    for (int round = 0; round < 100; ++round) {
      auto polled = answer->poll(cx);
      if (polled.is_ready()) {
        EXPECT_EQ(polled.take(), null_answer());
        return asked;
      }
      while (auto next = queue.second.try_recv()) {
        if (auto* question = std::get_if<command::GetConnectedPeers>(&next->value)) {
          (void)question->reply.send(std::vector<p2p::PeerId>{random_peer()});
          ++asked;
        }
      }
    }
    ADD_FAILURE() << "the command never answered";
    return asked;
  };
  EXPECT_EQ(refresh(), 0u) << "no group at all";
  mark("g1", 3);
  EXPECT_EQ(refresh(), 1u);
  // The marker has not changed, yet the second call asks again: a refresh does not depend on
  // anything being new.
  EXPECT_EQ(refresh(), 1u);
}

TEST(DigestQueries, OnlyConnectedPeersAreAskedAndEachRequestIsFiledUntilSettled) {
  p2p::testing::LogCapture log;
  const auto up = random_peer();
  const auto down = random_peer();
  DigestQueries queries;
  const std::vector<core::DigestEntry> groups = {{"g1", 3}, {"g2", 4}};
  std::vector<p2p::PeerId> sent_to;
  // Ids start at 7, so the one request that goes out is filed under 7, and the response to 99
  // further down matches nothing.
  std::uint64_t next_id = 7;
  const auto send = [&](const p2p::PeerId& peer, core::MediaDigestRequest request) {
    EXPECT_EQ(request, groups);
    sent_to.push_back(peer);
    return next_id++;
  };
  const auto connected = [&](const p2p::PeerId& peer) { return peer == up; };
  // The return value counts the requests sent: of the two peers only up passes the connected
  // check, so it is 1 and one id is used.
  EXPECT_EQ(queries.send({{down, up}, groups}, connected, send), 1u);
  EXPECT_EQ(sent_to, std::vector<p2p::PeerId>{up});
  ASSERT_NE(queries.pending(7), nullptr);
  EXPECT_EQ(*queries.pending(7), groups);
  // With nobody connected the call returns 0 but still logs its line, which is why two lines are
  // expected.
  EXPECT_EQ(queries.send({{down}, groups}, connected, send), 0u);
  const auto lines = log.lines_with("[NET] Media digest preguntado");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("a 1 peer(s) por 2 grupo(s)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("a 0 peer(s) por 2 grupo(s)"), std::string::npos) << lines[1];

  using Event = core::MediaDigestEvent;
  using Message = p2p::request_response::RequestResponseMessage<core::MediaDigestRequest, core::MediaDigestResponse>;
  const Event unknown{Event::Message{up, Message{Message::Response{{99}, {}}}}};
  EXPECT_FALSE(queries.settle(unknown));
  const Event answered{Event::Message{up, Message{Message::Response{{7}, {{"g1", 2}}}}}};
  // Settling a known id also removes it, so the lookup after this finds nothing.
  EXPECT_TRUE(queries.settle(answered));
  EXPECT_EQ(queries.pending(7), nullptr);
}

}  // namespace
}  // namespace corvetail::app
