// The peers that enter this node's mesh on the open group's topic, as the network task reads the
// mesh, over a real store and the people book read from it, on the hand-driven clock: a member
// or an own device there two heartbeats is asked once for the last minutes, a stranger never;
// a stay cut short asks nothing, a new stay asks again, and only the open group's mesh counts.
#include "app/swarm_task/members/mesh_entry_asks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <tuple>

#include "core/history/backfill_run.hpp"
#include "core/identity/topics.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using std::chrono::seconds;

const std::string kMeshOpen = "0123456789abcdef0123456789abcdef";
const std::string kMeshOther = "fedcba9876543210fedcba9876543210";

class MeshEntryAsksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = testing::open_test_store(folder, core::testing::peer_id_of(core::testing::keypair_from_seed(2)));
    for (const auto& id : {kMeshOpen, kMeshOther}) {
      core::Group group;
      group.id = id;
      ASSERT_TRUE(core::upsert_group(*store, group));
      ASSERT_TRUE(core::record_group_members(*store, id, {{member.to_base58(), true}}, testing::kStart));
    }
    context->store = store;
    context->commands = queue.first;
    context->now_seconds = [this] { return now; };
    context->spawn = [this](std::function<void()> job) { pool.push_back(std::move(job)); };
    context->is_sibling_device = [this](const p2p::PeerId& peer) { return peer == own_device; };
    context->group_people = GroupPeopleBook::over(store, context->spawn, std::nullopt, context->now_seconds, timers);
    context->group_people->load_all(timers->now());
    run_pool();
  }

  /// The book's readings, as the blocking pool runs them.
  void run_pool() {
    while (!pool.empty()) {
      auto job = std::move(pool.front());
      pool.pop_front();
      job();
    }
  }

  /// Turns both clocks, then reads the mesh as the maintenance tick does.
  void pass_and_look(p2p::Duration time) {
    timers->advance(time);
    now += std::chrono::duration_cast<seconds>(time).count();
    asks.look(timers->now());
  }
  void in_mesh(const std::string& group_id, std::vector<p2p::PeerId> peers) { mesh[core::group_topic(group_id)] = std::move(peers); }
  /// The group, peer and start of every history request queued since the last call.
  std::vector<std::tuple<std::string, p2p::PeerId, std::uint64_t>> asked() {
    std::vector<std::tuple<std::string, p2p::PeerId, std::uint64_t>> out;
    while (auto command = queue.second.try_recv()) {
      auto* request = std::get_if<command::RequestHistory>(&command->value);
      if (!request) continue;
      EXPECT_TRUE(std::holds_alternative<command::HistoryToSaver>(request->route)) << "its page goes to the saver";
      out.emplace_back(request->group_id, request->peer, request->since);
    }
    return out;
  }
  /// Two minutes before `second`, that second included.
  static std::uint64_t from_before(std::int64_t second) {
    return static_cast<std::uint64_t>(core::from_second_on(second - core::LiveRecheck::kWatermarkLag));
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::int64_t now = testing::kStart;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::deque<std::function<void()>> pool;
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(64);
  std::shared_ptr<SwarmTaskContext> context = std::make_shared<SwarmTaskContext>();
  std::map<std::string, std::vector<p2p::PeerId>> mesh;
  std::optional<std::string> open = kMeshOpen;
  MeshEntryAsks asks{context, [this] { return open; },
                     [this](const std::string& topic) { return mesh.contains(topic) ? mesh[topic] : std::vector<p2p::PeerId>{}; }};
  const p2p::PeerId member = p2p::PeerId::random(), own_device = p2p::PeerId::random();
};

TEST_F(MeshEntryAsksTest, AMemberOrOwnDeviceInTheMeshTwoHeartbeatsIsAskedOnceForTheLastMinutes) {
  struct Case {
    const char* who;
    p2p::PeerId peer;
    bool asked;
  };
  const Case cases[] = {{"a member", member, true}, {"an own device", own_device, true},
                        {"a stranger on the topic", p2p::PeerId::random(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    in_mesh(kMeshOpen, {c.peer});
    const std::int64_t found = now;
    asks.look(timers->now());  // the node's own subscription made the link
    pass_and_look(MeshEntryAsks::kSettle - seconds(1));
    EXPECT_TRUE(asked().empty()) << "its GRAFT may not have left yet";
    pass_and_look(seconds(1));
    const auto requests = asked();
    if (c.asked) {
      EXPECT_EQ(requests, (decltype(requests){{kMeshOpen, c.peer, from_before(found)}}));
    } else {
      EXPECT_TRUE(requests.empty());
    }
    pass_and_look(seconds(30));
    EXPECT_TRUE(asked().empty()) << "once a stay";
    in_mesh(kMeshOpen, {});
    asks.look(timers->now());
  }
}

// Just after a pause of the process, a member found in the mesh is asked from two minutes before
// the pause began: what was written in it reached nobody here, and the texts typed at the wake
// may have gone out already. Two minutes after the wake, from two minutes before it is found.
TEST_F(MeshEntryAsksTest, AMemberFoundJustAfterAWakeIsAskedFromBeforeThePause) {
  const std::int64_t paused = now;
  now += 150;
  context->wake_horizon->note_pause(paused, now);
  in_mesh(kMeshOpen, {member});
  asks.look(timers->now());
  pass_and_look(MeshEntryAsks::kSettle);
  EXPECT_EQ(asked(), (std::vector<std::tuple<std::string, p2p::PeerId, std::uint64_t>>{
                         {kMeshOpen, member, from_before(paused)}}));
  in_mesh(kMeshOpen, {});
  pass_and_look(seconds(core::WakeHorizon::kAfterWake));
  in_mesh(kMeshOpen, {member});
  const std::int64_t found = now;
  asks.look(timers->now());
  pass_and_look(MeshEntryAsks::kSettle);
  EXPECT_EQ(asked(), (std::vector<std::tuple<std::string, p2p::PeerId, std::uint64_t>>{
                         {kMeshOpen, member, from_before(found)}}));
}

// A member's proof may land after its two heartbeats in the mesh (its first request comes later,
// or its answer): it is asked once the book counts it, within the same stay and still from the
// second it was found, and once only; a stranger who never proves anything is never asked, however
// many looks pass.
TEST_F(MeshEntryAsksTest, AMemberShownOneAfterTheSettleIsAskedOnceItsProofLandsInTheSameStay) {
  const auto newcomer = p2p::PeerId::random(), stranger = p2p::PeerId::random();
  in_mesh(kMeshOpen, {newcomer, stranger});
  const std::int64_t found = now;
  asks.look(timers->now());
  pass_and_look(MeshEntryAsks::kSettle);
  pass_and_look(seconds(3));
  EXPECT_TRUE(asked().empty()) << "neither is a member yet";

  ASSERT_TRUE(core::record_group_members(*store, kMeshOpen, {{newcomer.to_base58(), true}}, now));
  context->group_people->load(kMeshOpen, timers->now());
  run_pool();
  pass_and_look(seconds(3));
  EXPECT_EQ(asked(), (std::vector<std::tuple<std::string, p2p::PeerId, std::uint64_t>>{{kMeshOpen, newcomer, from_before(found)}}))
      << "asked at the first look after its proof, from when it was found";
  for (int look = 0; look < 20; ++look) pass_and_look(seconds(3));
  EXPECT_TRUE(asked().empty()) << "once a stay; the stranger never";
}

// A link that the peer's PRUNE undoes at once, as gossip's back-off does after a switch and back,
// costs the peer nothing; the link it makes once the back-off ends is asked for in its turn,
// from when that link was found.
TEST_F(MeshEntryAsksTest, AStayCutShortAsksNothingAndANewStayAsksAgain) {
  in_mesh(kMeshOpen, {member});
  asks.look(timers->now());
  in_mesh(kMeshOpen, {});
  pass_and_look(seconds(1));
  pass_and_look(seconds(10));
  EXPECT_TRUE(asked().empty());

  for (int stay = 0; stay < 2; ++stay) {
    in_mesh(kMeshOpen, {member});
    const std::int64_t found = now;
    asks.look(timers->now());
    pass_and_look(MeshEntryAsks::kSettle);
    EXPECT_EQ(asked(), (std::vector<std::tuple<std::string, p2p::PeerId, std::uint64_t>>{{kMeshOpen, member, from_before(found)}}))
        << "stay " << stay;
    in_mesh(kMeshOpen, {});
    pass_and_look(seconds(61));
  }
}

// A link on a topic of a group the screen does not show brings nothing; once that group is open
// its mesh is new to the screen, a peer in both meshes included, and coming back to the first one
// starts its stays afresh. With no group open nobody is asked.
TEST_F(MeshEntryAsksTest, OnlyTheOpenGroupsMeshCountsAndEachOpeningStartsAfresh) {
  using Asked = std::vector<std::tuple<std::string, p2p::PeerId, std::uint64_t>>;
  in_mesh(kMeshOpen, {member});
  in_mesh(kMeshOther, {member, own_device});
  const std::int64_t first = now;
  asks.look(timers->now());
  pass_and_look(MeshEntryAsks::kSettle);
  EXPECT_EQ(asked(), (Asked{{kMeshOpen, member, from_before(first)}}));

  struct Step {
    const char* what;
    std::optional<std::string> open;
    Asked asked;  // the peers, asked for `open` from the second it was opened
  };
  const Step steps[] = {{"the other group opened", kMeshOther, {{kMeshOther, member, 0}, {kMeshOther, own_device, 0}}},
                        {"back to the first one", kMeshOpen, {{kMeshOpen, member, 0}}},
                        {"no group open", std::nullopt, {}}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    open = step.open;
    const std::int64_t opened = now;
    asks.look(timers->now());
    pass_and_look(MeshEntryAsks::kSettle);
    auto expected = step.asked;
    for (auto& request : expected) std::get<2>(request) = from_before(opened);
    std::sort(expected.begin(), expected.end());
    auto requests = asked();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, expected);
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
