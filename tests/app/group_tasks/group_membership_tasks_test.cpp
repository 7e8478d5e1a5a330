// The group membership tasks over a real store and a device registry of real certificates,
// against a fake network task that answers the member lookups, on the hand-driven clock.
#include "app/group_tasks/group_membership_tasks.hpp"

#include <gtest/gtest.h>

#include "app/device_net/distinct_members.hpp"
#include "app/downloads/download_parts.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/identity/keypair.hpp"
#include "tests/app/device_net/account_devices.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::EmittedEvents;
using testing::TaskDriver;

// Each call makes a fresh key, so the id belongs to no account and no device registry knows it.
p2p::PeerId new_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

// Holds what a task under test touches: a store in a temporary folder, a clock that moves only
// when a test advances it, and the command channel. A test hands tx to the task and plays the
// network side itself by draining rx through serve_network.
class GroupMembershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::open_store(folder.path() / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ptr = *opened;
  }
  void add_groups(std::initializer_list<const char*> ids) {
    for (const auto* id : ids) {
      core::Group group;
      group.id = id;
      group.name = id;
      ASSERT_TRUE(core::upsert_group(*store_ptr, group));
    }
  }
  /// The commands queued so far: announced group ids, and member lookups answered with
  /// `members` of that group.
  std::vector<std::string> serve_network(const std::map<std::string, std::set<p2p::PeerId>>& members = {}) {
    std::vector<std::string> seen;
    p2p::CountingWaker waker;
    auto cx = waker.context();
    for (;;) {
      // The poll never blocks. Pending means that nothing is queued and an empty value that the
      // channel has closed; either one ends the drain. Commands of other kinds are taken off the
      // queue and dropped.
      auto next = rx.poll_recv(cx);
      if (next.is_pending() || !next->has_value()) return seen;
      auto& command = (**next).value;
      if (auto* announce = std::get_if<command::StartProvidingGroup>(&command)) {
        seen.push_back("announce " + announce->group_id);
      } else if (auto* lookup = std::get_if<command::FindGroupMembers>(&command)) {
        seen.push_back("lookup " + lookup->group_id);
        auto found = members.find(lookup->group_id);
        // A group missing from the map gets an empty set rather than silence, so the waiting task
        // receives an answer and can go on.
        lookup->reply.send(found == members.end() ? std::set<p2p::PeerId>{} : found->second);
      }
    }
  }
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store_ptr;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(64);
  // Both references point into queue, so queue has to stay declared above them: members are
  // initialised in declaration order.
  SwarmCommandSender& tx = queue.first;
  SwarmCommandReceiver& rx = queue.second;
  p2p::testing::LogCapture log;
};

TEST_F(GroupMembershipTest, TheAnnouncementWaitsThenSpacesTheGroupsTwoSecondsApart) {
  add_groups({"g1", "g2", "g3"});
  TaskDriver task(timers, p2p::boxed(membership_announce_task(timers, store_ptr, tx)));
  // The two advances add up to the 35 s wait: at 34.9 s nothing is queued, and the last 100 ms
  // bring the first announcement.
  task.advance(34900ms);
  EXPECT_TRUE(serve_network().empty());
  task.advance(100ms);
  EXPECT_EQ(serve_network(), (std::vector<std::string>{"announce g1"}));
  EXPECT_EQ(log.lines_with("[DHT] Announcing membership for 3 groups").size(), 1u);
  // g2 goes out at 37 s and g3 at 39 s. The queue isn't drained in between, so one serve_network
  // call returns both.
  task.advance(2s);
  task.advance(2s);
  EXPECT_EQ(serve_network(), (std::vector<std::string>{"announce g2", "announce g3"}));
  EXPECT_FALSE(task.done()) << "the pause follows the last group too";
  EXPECT_TRUE(log.lines_with("announce complete").empty());
  // The pause after g3 ends at 41 s, which is 35 s plus three times 2 s; only then is the task
  // done and the closing line logged.
  EXPECT_TRUE(task.advance(2s));
  EXPECT_EQ(log.lines_with("[DHT] Group membership announce complete").size(), 1u);
}

TEST_F(GroupMembershipTest, WithoutGroupsTheAnnouncementEndsSilently) {
  TaskDriver task(timers, p2p::boxed(membership_announce_task(timers, store_ptr, tx)));
  // With no groups there are no pauses either, so the task is done at the 35 s mark itself.
  EXPECT_TRUE(task.advance(35s));
  EXPECT_TRUE(serve_network().empty());
  EXPECT_TRUE(log.lines_with("[DHT]").empty());
}

TEST_F(GroupMembershipTest, EachCycleCountsPeopleThenTellsTheInterfaceThenAnnounces) {
  add_groups({"g1", "g2"});
  // The stored 4 is larger than the single person the cycle finds in g2, so a count that kept the
  // higher figure would fail the check below.
  ASSERT_TRUE(core::set_group_member_count(*store_ptr, "g2", 4));
  AppState state(tx, timers, downloads::make_download_parts);
  auto counts = std::make_shared<MemberCounts>();
  EmittedEvents emitted;
  const testing::TestAccount friend_account;
  // Both devices enter the registry that people_finder reads, which is how two peer ids from a
  // lookup can become one person.
  const auto laptop = friend_account.device_in(*state.device_registry);
  const auto phone = friend_account.device_in(*state.device_registry);
  // The friend wrote in g1, which travels in the clear: the group's proof counts it.
  core::ChatMessage row;
  row.group_id = "g1";
  row.id = "de-un-amigo";
  row.sender_peer_id = friend_account.peer().to_bytes();
  row.timestamp = 5;
  row.seal = Bytes(103, 1);
  row.text = "hola";
  ASSERT_TRUE(core::insert_message(*store_ptr, row));
  // In g2 too, where an earlier count recorded the friend.
  row.group_id = "g2";
  // Only the group id differs from the first row; message id, sender and time are the same.
  ASSERT_TRUE(core::insert_message(*store_ptr, row));
  ASSERT_TRUE(core::record_group_members(*store_ptr, "g2", {{friend_account.peer().to_base58(), true}}, 5));
  TaskDriver task(timers, p2p::boxed(member_count_task(state, store_ptr, counts,
                                                       device_net::people_finder(state.device_registry),
                                                       emitted.emitter())));
  // g2's lookup is lost: it finds nobody.
  const std::map<std::string, std::set<p2p::PeerId>> members = {{"g1", {laptop, phone, new_peer()}}};

  // Times from here on: g1 is looked up at 50 s, g2 at 50.2 s, the event comes at 50.4 s, both
  // announcements are out by 54.4 s and the next cycle starts at 354.4 s.
  task.advance(50s);
  EXPECT_EQ(serve_network(members), (std::vector<std::string>{"lookup g1"}));
  // Polling runs the task without moving the clock, so it takes the answer for g1 at 50 s and its
  // 200 ms pause starts there.
  task.poll();
  task.advance(200ms);
  EXPECT_EQ(serve_network(members), (std::vector<std::string>{"lookup g2"}));
  task.poll();
  EXPECT_TRUE(emitted.events.empty()) << "the event follows the last count";
  task.advance(200ms);
  EXPECT_EQ(emitted.events, (std::vector<std::pair<std::string, std::string>>{{"group-members-updated", "null"}}));
  EXPECT_EQ(log.lines_with("[DHT] Updated member counts for 2 groups").size(), 1u);
  // The lookup returned three peers: laptop and phone merge into the friend, and the new peer is
  // left out, which gives 1.
  EXPECT_EQ(counts->fresh("g1", timers->now()), 1u) << "a friend's two devices; a stranger proves nothing";
  EXPECT_EQ(core::get_group(*store_ptr, "g1").value()->member_count, 1u) << "kept for the next start";
  EXPECT_EQ(counts->fresh("g2", timers->now()), 1u)
      << "a lost lookup still counts the people recorded, and the figure kept before is no floor";
  task.advance(4s);
  EXPECT_EQ(serve_network(members), (std::vector<std::string>{"announce g1", "announce g2"}));

  // The two advances bracket the start of the next cycle: still quiet 299 s after the
  // announcements, a new lookup at 300 s.
  task.advance(299s);
  EXPECT_TRUE(serve_network(members).empty());
  task.advance(1s);
  EXPECT_EQ(serve_network(members), (std::vector<std::string>{"lookup g1"})) << "the next cycle, 300 s later";
}

}  // namespace
}  // namespace corvetail::app
