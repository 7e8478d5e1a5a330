// The members recorded for each group: each id once, groups apart, a device's row given up for
// its account, untied members gone a day after their last sighting while tied ones stay and
// alone count, one who left brought back by nothing but a sign of its own, at most
// kGroupMembersKept members a group with the untied seen longest ago making room for a newcomer,
// which writers the group's rows prove members, and ties settled by that proof.
#include "core/store/group_members.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/util/hex.hpp"
#include "core/store/groups.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::StoreTest;

using GroupMembers = StoreTest;

constexpr std::int64_t kDay = kUntiedMemberSeconds;

std::vector<MemberSighting> untied(std::initializer_list<const char*> accounts) {
  std::vector<MemberSighting> sightings;
  for (const char* account : accounts) sightings.push_back({account, false});
  return sightings;
}

bool holds(const std::vector<std::string>& accounts, const std::string& account) {
  return std::binary_search(accounts.begin(), accounts.end(), account);
}

TEST_F(GroupMembers, EachIdOncePerGroupAndDevicesGiveWay) {
  EXPECT_EQ(record_group_members(store(), "g", untied({"beto", "ana", "beto"}), 10).value().added, 2u);
  const auto recorded = record_group_members(store(), "g", untied({"ana", "carla"}), 20).value();
  EXPECT_EQ(recorded.added, 1u);
  EXPECT_EQ(recorded.accounts, (std::vector<std::string>{"ana", "beto", "carla"}));
  EXPECT_EQ(record_group_members(store(), "h", untied({"ana"}), 20).value().added, 1u);
  EXPECT_EQ(scalar("SELECT seen_at FROM group_members WHERE group_id = 'g' AND account = 'ana'"), 20)
      << "a known member takes the later sighting";
  EXPECT_EQ(record_group_members(store(), "g", untied({"ana"}), 15).value().added, 0u);
  EXPECT_EQ(scalar("SELECT seen_at FROM group_members WHERE group_id = 'g' AND account = 'ana'"), 20)
      << "an earlier sighting does not move it back";
  EXPECT_EQ(forget_group_members(store(), "g", {"beto", "nadie"}).value(), 1u);
  EXPECT_EQ(group_members(store(), "g").value(), (std::vector<std::string>{"ana", "carla"}));
  EXPECT_EQ(group_members(store(), "h").value(), (std::vector<std::string>{"ana"}));
  EXPECT_TRUE(group_members(store(), "none").value().empty());
}

// A peer that showed itself once and never again stops counting a day later; a tied member
// (a certificate named it, or it signed a message in the group) stays however long it is
// away, and a tie once had is kept.
TEST_F(GroupMembers, UntiedMembersAgeOutADayAfterTheirLastSightingTiedOnesStay) {
  ASSERT_TRUE(record_group_members(store(), "g", {{"fugaz", false}, {"cuenta", true}, {"vuelve", false}}, 1000));
  ASSERT_TRUE(record_group_members(store(), "g", {{"fugaz", true}}, 1000 + 10).value().added == 0u);
  ASSERT_TRUE(record_group_members(store(), "g", {{"fugaz", false}}, 1000 + 20));
  ASSERT_TRUE(record_group_members(store(), "g", untied({"vuelve"}), 1000 + kDay - 1));
  auto recorded = record_group_members(store(), "g", untied({"nuevo"}), 1000 + kDay + 30).value();
  EXPECT_EQ(recorded.accounts, (std::vector<std::string>{"cuenta", "fugaz", "nuevo", "vuelve"}))
      << "tied ones, and the one seen again within the day";
  recorded = record_group_members(store(), "g", {}, 1000 + 2 * kDay).value();
  EXPECT_EQ(recorded.accounts, (std::vector<std::string>{"cuenta", "fugaz", "nuevo"}));
  recorded = record_group_members(store(), "g", {}, 1000 + 40 * kDay).value();
  EXPECT_EQ(recorded.accounts, (std::vector<std::string>{"cuenta", "fugaz"}));
}

// One who said it left counts no more, tied or not: what a lookup or a subscription still shows of
// it (the hash table names a member for two days after its last announcement, and its program may
// come back to the topic without the key) changes nothing, a sign of its own later than the leave
// brings it back. One not known here is kept as left all the same, and each goes two days after
// it left.
TEST_F(GroupMembers, OneWhoLeftCountsAgainOnlyBackByASignOfItsOwn) {
  ASSERT_TRUE(record_group_members(store(), "g", {{"ana", true}, {"beto", false}}, 1000));
  EXPECT_EQ(record_group_members_left(store(), "g", {"ana", "dario"}, 1010).value(), std::vector<std::string>{"beto"});
  EXPECT_EQ(group_member_rows(store(), "g").value(), (std::vector<GroupMemberRow>{{"beto", false}}));
  struct Step {
    const char* what;
    MemberSighting sighting;
    std::size_t added;
    std::vector<std::string> members;
  };
  const Step steps[] = {
      {"a lookup or a subscription shows her", {"ana", true}, 0, {"beto"}},
      {"a lookup finds one who left before it was known here", {"dario", false}, 0, {"beto"}},
  };
  for (const auto& step : steps) {
    const auto recorded = record_group_members(store(), "g", {step.sighting}, 1020).value();
    EXPECT_EQ(recorded.added, step.added) << step.what;
    EXPECT_EQ(recorded.accounts, step.members) << step.what;
  }
  EXPECT_FALSE(record_group_member_back(store(), "g", "beto", 1030).value()) << "a member is not back";
  EXPECT_TRUE(record_group_member_back(store(), "g", "ana", 1030).value()) << "a sign of hers after the leave";
  EXPECT_EQ(group_members(store(), "g").value(), (std::vector<std::string>{"ana", "beto"}));
  EXPECT_EQ(counted_group_members(store(), "g").value(), std::vector<std::string>{"ana"}) << "only tied rows count";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_members WHERE account = 'dario'"), 1);
  EXPECT_TRUE(record_group_members(store(), "g", {}, 1010 + kLeftMemberSeconds + 1));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_members WHERE account = 'dario'"), 0) << "two days after it left";
}

// A full group still records whoever comes: the untied rows seen longest ago make room, tied
// ones only when no untied row is left; the group never holds more than the cap.
TEST_F(GroupMembers, ANewcomerToAFullGroupIsRecordedInPlaceOfTheUntiedOneSeenLongestAgo) {
  std::vector<MemberSighting> full;
  for (std::int64_t i = 0; i < kGroupMembersKept; ++i) full.push_back({"peer" + std::to_string(i), i % 2 == 0});
  EXPECT_EQ(record_group_members(store(), "g", full, 100).value().added, static_cast<std::size_t>(kGroupMembersKept));
  exec("UPDATE group_members SET seen_at = 50 WHERE account IN ('peer3', 'peer4')");

  auto members = record_group_members(store(), "g", untied({"late"}), 200).value().accounts;
  EXPECT_EQ(members.size(), static_cast<std::size_t>(kGroupMembersKept));
  EXPECT_TRUE(holds(members, "late"));
  EXPECT_FALSE(holds(members, "peer3")) << "the untied one seen longest ago went";
  EXPECT_TRUE(holds(members, "peer4")) << "a tied one seen as long ago stays";
  members = record_group_members(store(), "g", untied({"later"}), 300).value().accounts;
  EXPECT_TRUE(holds(members, "later"));
  EXPECT_TRUE(holds(members, "late"));
  EXPECT_FALSE(holds(members, "peer1")) << "then the next untied one, in text order among equals";

  EXPECT_EQ(record_group_members(store(), "other", untied({"late"}), 300).value().added, 1u)
      << "each group has a cap of its own";
  EXPECT_EQ(count_rows("group_members"), kGroupMembersKept + 1);
}

// Which writers the group's rows prove members. Once a group holds a key (or key events name
// one) only a row opened with it proves its signer holds it: a sealed row, or one in the clear,
// is what anybody who knows the group's id can offer. Without any key, a row in the clear is how
// the group travels. The creator its record proves counts once the group holds its key.
TEST_F(GroupMembers, KeyHoldersAreWhoTheGroupsOwnRowsProve) {
  enum Form { Opened, Sealed, InTheClear, Unsigned };
  struct Row {
    const char* group;
    std::uint8_t sender;
    Form form;
  };
  // "k" holds a key, "e" only key events, "c" nothing: it travels in the clear.
  exec("INSERT INTO group_keys (group_id, key_hex, key_version) VALUES ('k', 'aa', 1)");
  exec("INSERT INTO key_events (group_id, key_version, created_by, recipient, eph_pub, nonce, sealed, timestamp) "
       "VALUES ('e', 1, x'01', x'02', x'', x'', x'', 0)");
  auto sender = [](std::uint8_t tag) { return testing::peer(static_cast<std::uint8_t>(tag * 0x11)); };
  auto hex = [](const Bytes& bytes) { return hex_encode(bytes); };
  int n = 0;
  for (const auto& row : {Row{"k", 1, Opened}, Row{"k", 2, Sealed}, Row{"k", 3, InTheClear}, Row{"k", 4, Unsigned},
                          Row{"e", 1, Opened}, Row{"e", 3, InTheClear}, Row{"c", 3, InTheClear}, Row{"c", 2, Sealed},
                          Row{"c", 5, Opened}}) {
    const bool sealed = row.form == Opened || row.form == Sealed;
    const bool plain = row.form != Sealed;
    exec("INSERT INTO messages (id, group_id, sender_peer_id, timestamp, seal, enc_body, text) VALUES ('m" +
         std::to_string(n++) + "', '" + row.group + "', x'" + hex(sender(row.sender)) + "', 1000, " +
         (row.form == Unsigned ? "x''" : "zeroblob(103)") + ", " + (sealed ? "zeroblob(40)" : "x''") + ", '" +
         (plain ? "hola" : "") + "')");
  }
  EXPECT_EQ(group_key_holders(store(), "k").value(), std::set<Bytes>{sender(1)})
      << "keyed: the opened row's signer alone";
  EXPECT_EQ(group_key_holders(store(), "e").value(), std::set<Bytes>{sender(1)})
      << "key events without the key: a row in the clear is still no proof";
  EXPECT_EQ(group_key_holders(store(), "c").value(), (std::set<Bytes>{sender(3), sender(5)}))
      << "without a key: rows in the clear and opened ones, not a sealed one";
  EXPECT_TRUE(group_key_holders(store(), "none").value().empty());

  exec("INSERT INTO groups (id, creator_peer_id) VALUES ('k', x'" + hex(sender(7)) + "'), ('c', x'" +
       hex(sender(8)) + "')");
  EXPECT_FALSE(group_key_holders(store(), "k").value().contains(sender(7)))
      << "a keyed group's record naming a creator its id does not prove: any member can name one";
  EXPECT_FALSE(group_key_holders(store(), "c").value().contains(sender(8)))
      << "a record without the key may name anybody as its creator";
  const Bytes creator = testing::peer_id_of(testing::keypair_from_seed(9));
  const Group proven = testing::proven_group("Club", creator);
  const Group unkeyed = testing::proven_group("Sin clave", creator);
  ASSERT_TRUE(upsert_group(store(), proven));
  ASSERT_TRUE(upsert_group(store(), unkeyed));
  exec("INSERT INTO group_keys (group_id, key_hex, key_version) VALUES ('" + proven.id + "', 'aa', 1)");
  EXPECT_EQ(group_key_holders(store(), proven.id).value(), std::set<Bytes>{creator})
      << "the creator a keyed group's record proves";
  EXPECT_TRUE(group_key_holders(store(), unkeyed.id).value().empty()) << "without the key the group proves nobody";

  // One person asked about answers as the whole list would.
  for (const std::string& group : {std::string("k"), std::string("e"), std::string("c"), std::string("none"), proven.id,
                                   unkeyed.id}) {
    const auto holders = group_key_holders(store(), group).value();
    for (std::uint8_t n = 1; n <= 8; ++n) {
      EXPECT_EQ(proves_group_member(store(), group, sender(n)).value(), holders.contains(sender(n)))
          << group << " " << int(n);
    }
    EXPECT_EQ(proves_group_member(store(), group, creator).value(), holders.contains(creator)) << group;
  }
}

// Ties follow the proof both ways, rows of other groups untouched.
TEST_F(GroupMembers, TiesAreSettledByTheProof) {
  ASSERT_TRUE(record_group_members(store(), "g", {{"era", true}, {"sigue", true}, {"llega", false}}, 10));
  ASSERT_TRUE(record_group_members(store(), "h", {{"era", true}}, 10));
  ASSERT_TRUE(settle_group_member_ties(store(), "g", {"sigue", "llega", "nadie"}));
  EXPECT_EQ(group_member_rows(store(), "g").value(),
            (std::vector<GroupMemberRow>{{"era", false}, {"llega", true}, {"sigue", true}}));
  EXPECT_EQ(group_member_rows(store(), "h").value(), (std::vector<GroupMemberRow>{{"era", true}}));
}

}  // namespace
}  // namespace corvetail::core
