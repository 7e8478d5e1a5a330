// The people of a group that a history page carries to an own device: the record other nodes
// must read (checked against protoc's bytes, tests/data/page_people/ and, with a signed leave,
// tests/data/member_leave/) with its bounds, and what a device that takes one in counts
// afterwards: the members its sibling recorded, those who left as left, and the readers who
// proved the key to it, when it holds that key. And the signed leaves a page passes on to any
// member: which the receiver takes, whoever answered.
#include "core/history/page_people.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/messaging/member_leave.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

constexpr std::int64_t kListedAt = 1'700'000'200;

TEST(PagePeopleRecord, TheListIsTheOneProtocWritesAndItsBoundsHold) {
  std::ifstream file(support::test_data_dir() + "/page_people/people.hex");
  std::string hex;
  ASSERT_TRUE(file >> hex) << "tests/data/page_people/people.hex";
  const PagePeople people{{{"12D3KooWBeto", 1'700'000'000, 1'699'999'000, 0}, {"12D3KooWAna", 1'699'990'000, 0, 1'700'000'100}},
                          3,
                          {{"12D3KooWBetoMovil", 1'700'000'050}}};
  EXPECT_EQ(hex_encode(encode_page_people(people)), hex);
  EXPECT_EQ(decode_page_people(*hex_decode(hex)).value(), people);

  PagePeople crowd;
  crowd.members.push_back({std::string(kPagePersonIdCap + 1, 'x'), 1});
  crowd.members.push_back({"", 1});
  for (std::size_t n = 0; n < kPagePeopleMembers + 5; ++n) crowd.members.push_back({"m" + std::to_string(n), 1});
  for (std::int64_t n = 0; n < kGroupKeyProofsKept + 5; ++n) crowd.provers.push_back({"p" + std::to_string(n), 1});
  const auto read = decode_page_people(encode_page_people(crowd)).value();
  ASSERT_EQ(read.members.size(), kPagePeopleMembers);
  EXPECT_EQ(read.members.front().account, "m0") << "ids nobody has are dropped first";
  EXPECT_EQ(read.provers.size(), static_cast<std::size_t>(kGroupKeyProofsKept));
  EXPECT_FALSE(decode_page_people(Bytes{0x0a, 0x05, 0x01}));
}

TEST(PagePeopleRecord, TheListWithASignedLeaveIsTheOneProtocWrites) {
  std::ifstream file(support::test_data_dir() + "/member_leave/signed_vectors.json");
  ASSERT_TRUE(file) << "tests/data/member_leave/signed_vectors.json is missing";
  for (const auto& v : nlohmann::json::parse(file)["signed_leaves"]) {
    const PagePeople people{{{"12D3KooWBeto", 1'700'000'000, 1'699'999'000, 0}, {"12D3KooWAna", 1'699'990'000, 0, 1'700'000'100}},
                            3,
                            {{"12D3KooWBetoMovil", 1'700'000'050}},
                            {*hex_decode(v["leave"].get<std::string>())}};
    EXPECT_EQ(hex_encode(encode_page_people(people)), v["people"]);
    EXPECT_EQ(decode_page_people(*hex_decode(v["people"].get<std::string>())).value(), people);
  }
  PagePeople crowd;
  for (std::size_t n = 0; n < kPageLeaves + 2; ++n) crowd.leaves.push_back(Bytes{static_cast<std::uint8_t>(n)});
  const auto read = decode_page_people(encode_page_people(crowd)).value();
  ASSERT_EQ(read.leaves.size(), kPageLeaves);
  EXPECT_EQ(read.leaves.front(), Bytes{0});
}

class PagePeopleBetweenDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    first = open_store(first_folder.path() / "db").value();
    restored = open_store(restored_folder.path() / "db").value();
    for (auto* store : {&*first, &*restored}) ASSERT_TRUE(upsert_group_key(*store, "g", std::string(64, 'a'), 3));
    // The first device met Beto and Carla, heard Ana leave, and Beto's phone proved the key.
    ASSERT_TRUE(record_group_members(*first, "g", {{"beto", false}, {"ana", true}, {"carla", false}}, kListedAt - 100));
    ASSERT_TRUE(record_group_members_left(*first, "g", {"ana"}, kListedAt - 50));
    const KeyProof phone[] = {{"beto-movil", kListedAt - 10}};
    ASSERT_TRUE(record_group_key_proofs(*first, "g", phone, 3));
  }

  corvetail::testing::TempFolder first_folder, restored_folder;
  SqliteStorePtr first, restored;
};

TEST_F(PagePeopleBetweenDevices, ARestoredDeviceCountsWhomItsSiblingKnows) {
  const Bytes list = pack_page_people(*first, "g");
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(import_page_people(*restored, "g", list, kListedAt).value());
  EXPECT_EQ(group_members(*restored, "g").value(), (std::vector<std::string>{"beto", "carla"}));
  EXPECT_EQ(held_group_key_proofs(*restored, "g").value().proofs, (std::vector<KeyProof>{{"beto-movil", kListedAt - 10}}));
  EXPECT_FALSE(import_page_people(*restored, "g", list, kListedAt).value()) << "the same list again brings nobody new";

  // Ana joins again on the restored device; the sibling's older word that she left holds no more.
  ASSERT_TRUE(record_group_members(*restored, "g", {{"ana", false, true}}, kListedAt + 10));
  EXPECT_FALSE(import_page_people(*restored, "g", list, kListedAt + 10).value());
  EXPECT_EQ(group_members(*restored, "g").value(), (std::vector<std::string>{"ana", "beto", "carla"}));
}

TEST_F(PagePeopleBetweenDevices, ProofsOfAnotherKeyDoNotComeIn) {
  ASSERT_TRUE(upsert_group_key(*restored, "g", std::string(64, 'b'), 4));
  const KeyProof own[] = {{"dario", kListedAt}};
  ASSERT_TRUE(record_group_key_proofs(*restored, "g", own, 4));
  EXPECT_TRUE(import_page_people(*restored, "g", pack_page_people(*first, "g"), kListedAt).value()) << "the members do";
  EXPECT_EQ(held_group_key_proofs(*restored, "g").value().proofs, (std::vector<KeyProof>{{"dario", kListedAt}}));
  EXPECT_FALSE(import_page_people(*restored, "g", Bytes{0xff, 0xff}, kListedAt).value()) << "a damaged list";
}

// Ana left "g" while the away member's program was stopped; the one who heard her, Beto, keeps
// her signed leave, and so does Ana's own node once it no longer holds the group.
class PageLeaves : public ::testing::Test {
 protected:
  void SetUp() override {
    holder = open_store(holder_folder.path() / "db").value();
    away = open_store(away_folder.path() / "db").value();
    away->set_own_peer_id(p2p::PeerId::from_public_key(dani.public_key()).to_bytes());
    Group group;
    group.id = "g";
    for (auto* store : {&*holder, &*away}) ASSERT_TRUE(upsert_group(*store, group));
    const auto leave = signed_member_leave(ana, "g", kListedAt - 100);
    ASSERT_TRUE(keep_member_leaves(*holder, std::span(&leave, 1), kListedAt));
  }
  Bytes list_with(std::vector<DeleteGroupSignal> leaves) {
    PagePeople people;
    for (const auto& leave : leaves) people.leaves.push_back(encode_delete_group_signal(leave));
    return encode_page_people(people);
  }
  std::vector<DeleteGroupSignal> take(ByteView list, std::int64_t now = kListedAt) {
    return take_page_leaves(*away, "g", list, dani_account(), now).value();
  }
  Bytes dani_account() const { return p2p::PeerId::from_public_key(dani.public_key()).to_bytes(); }

  const p2p::Keypair ana = p2p::Keypair::generate_ed25519();
  const p2p::Keypair dani = p2p::Keypair::generate_ed25519();
  corvetail::testing::TempFolder holder_folder, away_folder;
  SqliteStorePtr holder, away;
};

TEST_F(PageLeaves, AMemberWhoWasAwayTakesTheLeaveFromWhoeverHeardIt) {
  const Bytes list = pack_page_leaves(*holder, "g");
  ASSERT_FALSE(list.empty());
  const auto taken = take(list);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].creator_peer_id, p2p::PeerId::from_public_key(ana.public_key()).to_bytes());
  EXPECT_EQ(taken[0].timestamp, kListedAt - 100);
  EXPECT_TRUE(take(list).empty()) << "held already: neither checked nor counted again";
  EXPECT_EQ(pack_page_leaves(*away, "g"), list) << "it passes the leave on in turn";
}

TEST_F(PageLeaves, OnlyALeaveItsLeaverSignedForThisGroupLatelyIsTaken) {
  auto moved = signed_member_leave(ana, "g", kListedAt - 100);
  ++moved.timestamp;
  struct Case {
    const char* what;
    Bytes list;
  };
  const Case cases[] = {
      {"its time moved after signing", list_with({moved})},
      {"of another group", list_with({signed_member_leave(ana, "h", kListedAt - 100)})},
      {"this node's own account's", list_with({signed_member_leave(dani, "g", kListedAt - 100)})},
      {"said before it is passed on", list_with({signed_member_leave(ana, "g", kListedAt - kLeavePassedOnSeconds - 1)})},
      {"said ahead of the clock", list_with({signed_member_leave(ana, "g", kListedAt + kLeaveClockSkew + 1)})},
      {"a damaged list", Bytes{0xff, 0xff}},
  };
  for (const auto& c : cases) EXPECT_TRUE(take(c.list).empty()) << c.what;
  EXPECT_TRUE(list_member_leaves(*away, "g").value().empty());
}

// Ana's own node keeps her leave once the group's row is gone, to tell a member who was away; back
// in the group, it is a member again, and her old leave goes out no more.
TEST_F(PageLeaves, ANodeBackInTheGroupPassesOnItsOwnLeaveNoMore) {
  const Bytes account = p2p::PeerId::from_public_key(ana.public_key()).to_bytes();
  holder->set_own_peer_id(account);
  ASSERT_TRUE(delete_group_row(*holder, "g"));
  EXPECT_FALSE(pack_page_leaves(*holder, "g").empty()) << "the group left";
  Group group;
  group.id = "g";
  ASSERT_TRUE(upsert_group(*holder, group));
  EXPECT_TRUE(pack_page_leaves(*holder, "g").empty()) << "the group joined again";
}

}  // namespace
}  // namespace corvetail::core
