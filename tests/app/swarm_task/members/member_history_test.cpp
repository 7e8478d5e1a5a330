// The peers a catch-up asks and in which order: the account's devices, the members the group's
// rows prove (a device counting through its proven account), the archives, the others seen in
// the group, those on its topic, and last the peers known for nothing; and where an arriving
// member is asked from.
#include "app/swarm_task/members/member_history.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

TEST(MemberHistory, HoldersComeByStandingWithStrangersLast) {
  const auto device = p2p::PeerId::random(), member_device = p2p::PeerId::random(), account = p2p::PeerId::random();
  const auto own_key_member = p2p::PeerId::random(), nerve = p2p::PeerId::random(), seen = p2p::PeerId::random();
  const auto on_topic = p2p::PeerId::random(), stranger = p2p::PeerId::random(), made_up = p2p::PeerId::random();
  const auto made_up_account = p2p::PeerId::random(), member_on_topic = p2p::PeerId::random();
  HolderFacts facts;
  facts.is_device = [&](const p2p::PeerId& peer) { return peer == device; };
  facts.is_archive = [&](const p2p::PeerId& peer) { return peer == nerve; };
  facts.account_of = [&](const p2p::PeerId& peer) {
    if (peer == member_device) return account;
    if (peer == made_up) return made_up_account;
    return peer;
  };
  facts.people.members = {account, own_key_member, member_on_topic};
  facts.people.seen = {seen};
  facts.on_topic = {on_topic, made_up, member_on_topic};
  struct Case {
    const char* who;
    p2p::PeerId peer;
    HolderStanding standing;
  };
  // Listed in the order the swarm might give them; the expected order is the table's below.
  const Case cases[] = {
      {"a peer known for nothing", stranger, HolderStanding::Unknown},
      {"a peer on the topic", on_topic, HolderStanding::OnTopic},
      {"a certified account of its own making, on the topic", made_up, HolderStanding::OnTopic},
      {"a peer seen in the group", seen, HolderStanding::Seen},
      {"a Nerve node", nerve, HolderStanding::Archive},
      {"a member on its own key", own_key_member, HolderStanding::Member},
      {"a member's device, through its proven account", member_device, HolderStanding::Member},
      {"a member that is on the topic too", member_on_topic, HolderStanding::Member},
      {"another device of the account", device, HolderStanding::Device},
  };
  std::vector<p2p::PeerId> connected;
  for (const auto& c : cases) {
    EXPECT_EQ(holder_standing(facts, c.peer), c.standing) << c.who;
    connected.push_back(c.peer);
  }
  const auto holders = holders_by_standing(facts, connected);
  const std::vector<Holder> expected{{device, HolderStanding::Device},
                                     {own_key_member, HolderStanding::Member},
                                     {member_device, HolderStanding::Member},
                                     {member_on_topic, HolderStanding::Member},
                                     {nerve, HolderStanding::Archive},
                                     {seen, HolderStanding::Seen},
                                     {on_topic, HolderStanding::OnTopic},
                                     {made_up, HolderStanding::OnTopic},
                                     {stranger, HolderStanding::Unknown}};
  EXPECT_EQ(holders, expected) << "best first, the given order kept within a standing";
  EXPECT_EQ(holders_up_to(holders, HolderStanding::OnTopic).size(), expected.size() - 1) << "strangers left out";
  EXPECT_EQ(holders_up_to(holders, HolderStanding::Member),
            (std::vector<p2p::PeerId>{device, own_key_member, member_device, member_on_topic}));
  EXPECT_EQ(holder_counts_text(holders), "1 dispositivo, 3 miembro, 1 archivo, 1 visto, 2 en el tema, 1 desconocido");
  EXPECT_EQ(holder_counts_text({}), "nadie");
}

TEST(MemberHistory, AnArrivingMemberIsAskedFromTheNewestSecondHeld) {
  struct Case {
    std::optional<std::int64_t> newest, watermark;
    std::int64_t after;
    const char* why;
  };
  const Case cases[] = {
      {1000, std::nullopt, 999, "that second itself included"},
      {1000, 880, 879, "the watermark's second when older"},
      {800, 880, 799, "the newest when the watermark is later"},
      {std::nullopt, std::nullopt, 0, "nothing held: everything"},
      {0, std::nullopt, 0, "nothing held: everything"},
      {1, std::nullopt, 0, "the first second of the epoch"},
  };
  for (const auto& c : cases) EXPECT_EQ(arriving_member_after(c.newest, c.watermark), c.after) << c.why;
}

// Woken from a pause of 150 s, the program took the text typed meanwhile and it went out at once.
// A member arriving in the open group in the two minutes after the wake is asked from the last
// row of the others held before the pause, not from that text; later, from the newest row.
class ArrivingMemberTest : public testing::SwarmTaskTest {};

TEST_F(ArrivingMemberTest, JustAfterAWakeAnArrivingMemberIsAskedFromBeforeThePause) {
  const auto paused = now, woke = now + 150;
  const auto row = [&](std::string id, Bytes sender, std::int64_t at) {
    core::ChatMessage message;
    message.id = std::move(id);
    message.group_id = testing::kGroup;
    message.sender_peer_id = std::move(sender);
    message.timestamp = at;
    ASSERT_TRUE(core::insert_message(*context.store, message));
  };
  row("antes", author_peer.to_bytes(), paused - 20);
  row("al volver", node_peer, woke);  // published at once: neither waiting nor given up
  context.wake_horizon->note_pause(paused, woke);
  const struct {
    const char* what;
    std::int64_t now;
    std::uint64_t after;
  } cases[] = {
      {"arriving 5 s after the wake", woke + 5, static_cast<std::uint64_t>(paused - 21)},
      {"arriving once the while is over", woke + core::WakeHorizon::kAfterWake, static_cast<std::uint64_t>(woke - 1)},
  };
  for (const auto& c : cases) {
    now = c.now;
    ask_member_history(context, testing::kGroup, author_peer, "vuelve");
    std::vector<std::uint64_t> asked;
    for (const auto& command : queued_commands()) {
      if (const auto* request = std::get_if<command::RequestHistory>(&command.value)) asked.push_back(request->since);
    }
    EXPECT_EQ(asked, std::vector<std::uint64_t>{c.after}) << c.what;
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
