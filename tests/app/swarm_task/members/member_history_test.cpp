// The peers a catch-up asks and in which order: the account's devices, the members the group's
// rows prove (a device counting through its proven account), the archives, the others seen in
// the group, those on its topic, and last the peers known for nothing; and where an arriving
// member is asked from.
#include "app/swarm_task/members/member_history.hpp"

#include <gtest/gtest.h>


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

}  // namespace
}  // namespace corvetail::app::swarm_task
