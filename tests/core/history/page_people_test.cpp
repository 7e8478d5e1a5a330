// The people of a group that a history page carries to an own device: the record other nodes
// must read (checked against protoc's bytes, tests/data/page_people/) with its bounds, and what a
// device that takes one in counts afterwards: the members its sibling recorded, those who left as
// left, and the readers who proved the key to it, when it holds that key.
#include "core/history/page_people.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/store/group_keys.hpp"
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

}  // namespace
}  // namespace corvetail::core
