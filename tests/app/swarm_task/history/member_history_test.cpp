// The peers a catch-up asks and in which order: the account's devices, the members the group's
// rows prove (a device counting through its proven account), the archives, the others seen in
// the group, those on its topic, and last the peers known for nothing; what the node holds of
// the group read from its store; and where an arriving member is asked from.
#include "app/swarm_task/history/member_history.hpp"

#include <gtest/gtest.h>

#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"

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

// The store's word: tied rows and a keyed group's creator are members, untied rows are seen;
// the book reads a group again only once its reading is 30 s old.
TEST(MemberHistory, TheBookReadsMembersAndSeenFromTheStore) {
  corvetail::testing::TempFolder folder;
  auto store = core::open_store(folder.path() / "db").value();
  const auto tied = p2p::PeerId::random(), untied = p2p::PeerId::random(), creator = p2p::PeerId::random();
  core::Group group;
  group.id = "g";
  group.creator_peer_id = creator.to_bytes();
  ASSERT_TRUE(core::upsert_group(*store, group));
  ASSERT_TRUE(core::record_group_members(*store, "g", {{tied.to_base58(), true}, {untied.to_base58(), false},
                                                       {creator.to_base58(), false}, {"no es un id", true}},
                                         1000));
  EXPECT_EQ(read_group_people(*store, "g"), (GroupPeople{{tied}, {creator, untied}}))
      << "without the key the record's creator is anybody's claim";
  ASSERT_TRUE(core::upsert_group_key(*store, "g", std::string(64, 'a'), 1));
  EXPECT_EQ(read_group_people(*store, "g"), (GroupPeople{{creator, tied}, {untied}}));

  int reads = 0;
  GroupPeopleBook book([&](const std::string& id) {
    ++reads;
    return read_group_people(*store, id);
  });
  p2p::ManualTimerSource timers;
  EXPECT_TRUE(book.of("g", timers.now()).members.contains(tied));
  ASSERT_TRUE(core::settle_group_member_ties(*store, "g", {}));
  timers.advance(std::chrono::seconds(29));
  EXPECT_TRUE(book.of("g", timers.now()).members.contains(tied)) << "read 29 s ago: kept";
  timers.advance(std::chrono::seconds(1));
  EXPECT_FALSE(book.of("g", timers.now()).members.contains(tied)) << "30 s on: read again";
  EXPECT_EQ(reads, 2);
  timers.advance(std::chrono::seconds(1));
  for (std::size_t i = 0; i < GroupPeopleBook::kGroups; ++i) (void)book.of("otro-" + std::to_string(i), timers.now());
  EXPECT_EQ(reads, 2 + static_cast<int>(GroupPeopleBook::kGroups));
  (void)book.of("g", timers.now());
  EXPECT_EQ(reads, 3 + static_cast<int>(GroupPeopleBook::kGroups)) << "the group read longest ago gave way";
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
