// The creators' deletions a node keeps after purging their groups, for the members who were
// away: one a group, the first kept, none past its bytes, every one of a group this account was a
// member of, only the latest few of the others, and none once thirty days have passed since it was
// kept, as the clock turned by hand says.
#include "core/store/group_deletions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/store/groups_purge.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;
using testing::ok;

constexpr std::int64_t kNow = 1'700'000'000;

DeleteGroupSignal deletion_of(std::string group, std::int64_t signed_at, std::uint32_t creator = 1) {
  return DeleteGroupSignal{std::move(group), nth_peer(creator).to_bytes(), signed_at,
                           Bytes(64, static_cast<std::uint8_t>(signed_at))};
}

class GroupDeletionsTest : public testing::StoreTest {
 protected:
  bool keep(const DeleteGroupSignal& deletion, std::int64_t now = kNow) {
    return ok(keep_group_deletion(store(), deletion, now));
  }
  std::optional<DeleteGroupSignal> kept(const std::string& group, std::int64_t now = kNow) {
    return ok(kept_group_deletion(store(), group, now));
  }
};

TEST_F(GroupDeletionsTest, OneDeletionAGroupTheFirstKeptAndNoneOutsizedThePurgeLeavesIt) {
  const auto first = deletion_of("g", kNow - 10);
  EXPECT_TRUE(keep(first));
  EXPECT_FALSE(keep(first)) << "held already";
  EXPECT_FALSE(keep(deletion_of("g", kNow - 5, 2))) << "another for the same group, whoever signed it";
  EXPECT_EQ(kept("g"), first) << "whole, the first kept";
  EXPECT_FALSE(kept("h"));

  auto outsized = deletion_of("big", kNow);
  outsized.group_id = std::string(kGroupDeletionBytes, 'x');
  EXPECT_FALSE(keep(outsized));
  EXPECT_FALSE(kept(outsized.group_id)) << "a peer's record never takes more than its bound";

  ASSERT_TRUE(purge_group(store(), "g"));
  EXPECT_EQ(kept("g"), first) << "what is left of the group once it went";
}

// Kept at kNow, it is passed on until thirty days have passed, and goes from the table with the
// next one kept after that; kept again then, it is kept anew. Passing it back and forth meanwhile
// never makes it last longer.
TEST_F(GroupDeletionsTest, ADeletionLastsThirtyDaysFromWhenItWasKept) {
  const auto deletion = deletion_of("g", kNow - 3600);
  ASSERT_TRUE(keep(deletion));
  const std::int64_t last = kNow + kGroupDeletionKeptSeconds;
  EXPECT_FALSE(keep(deletion, last - 1)) << "handed back a day before its end";
  EXPECT_EQ(kept("g", last), deletion);
  EXPECT_FALSE(kept("g", last + 1));
  EXPECT_EQ(count_rows("group_deletions"), 1) << "still a row, until something is kept";
  ASSERT_TRUE(keep(deletion_of("other", kNow), last + 1));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_deletions WHERE group_id = 'g'"), 0);
  EXPECT_TRUE(keep(deletion, last + 1)) << "taken again later, from a member who missed it";
  EXPECT_EQ(kept("g", last + 1), deletion);
}

// "Antiguo"'s deletion is kept first; then come 300 deletions of other groups, as many as a
// creator makes and deletes after the person joined them all from one invitation. Antiguo's stays
// while this account was its member, however many arrive; kept of a group held without its key,
// it stays beside another creator's flood and goes under many creators' latest.
TEST_F(GroupDeletionsTest, AMembersDeletionStaysWhateverOtherDeletionsArrive) {
  constexpr std::int64_t kFlood = 300;
  static_assert(kFlood > kKeylessDeletionsKept);
  enum class Flood { MemberOfOneCreator, KeylessOfOneCreator, KeylessOfManyCreators };
  struct Case {
    const char* name;
    bool antiguo_member;
    Flood flood;
    bool antiguo_stays;
    std::int64_t rows;
  };
  const Case cases[] = {
      {"a member's, beside a creator's groups she was in", true, Flood::MemberOfOneCreator, true, 1 + kFlood},
      {"a member's, beside keyless copies of many creators", true, Flood::KeylessOfManyCreators, true,
       1 + kKeylessDeletionsKept},
      {"a copy's, beside another creator's copies", false, Flood::KeylessOfOneCreator, true,
       1 + kKeylessDeletionsOfACreator},
      {"a copy's, beside copies of many creators", false, Flood::KeylessOfManyCreators, false, kKeylessDeletionsKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM group_deletions; DELETE FROM group_keys");
    const auto member_of = [this](const std::string& group) {
      exec("INSERT INTO group_keys (group_id, key_hex) VALUES ('" + group + "', 'ab')");
    };
    if (c.antiguo_member) member_of("antiguo");
    ASSERT_TRUE(keep(deletion_of("antiguo", kNow, 1), kNow));
    for (std::int64_t n = 0; n < kFlood; ++n) {
      const std::string group = "g" + std::to_string(n);
      if (c.flood == Flood::MemberOfOneCreator) member_of(group);
      const auto creator = c.flood == Flood::KeylessOfManyCreators ? static_cast<std::uint32_t>(10 + n) : 2u;
      ASSERT_TRUE(keep(deletion_of(group, kNow, creator), kNow + 1 + n));
    }
    const std::int64_t now = kNow + 1 + kFlood;
    EXPECT_EQ(kept("antiguo", now).has_value(), c.antiguo_stays);
    EXPECT_EQ(ok(group_deletion_kept(store(), "antiguo")), c.antiguo_stays) << "and its rows refused as long";
    EXPECT_EQ(count_rows("group_deletions"), c.rows);
    EXPECT_TRUE(kept("g" + std::to_string(kFlood - 1), now)) << "the latest stays";
  }
}

// What the group's id was made from is kept beside its deletion when it proves the deletion's
// signer the group's creator, and passed on as long as the deletion is; any other is left out.
TEST_F(GroupDeletionsTest, TheOriginOfTheIdIsKeptWithItsDeletionWhenItProvesTheSigner) {
  const Bytes ana = testing::peer_id_of(testing::keypair_from_seed(1));
  const Group cuatro = testing::proven_group("Cuatro", ana);
  const GroupOrigin origin{"Cuatro", ana, cuatro.created_at_ns};
  GroupOrigin later = origin;
  ++later.created_at_ns;
  struct Case {
    const char* name;
    Bytes signer;
    std::optional<GroupOrigin> given;
    bool kept;
  };
  const Case cases[] = {
      {"the creator's deletion with the origin that proves her", ana, origin, true},
      {"the creator's deletion without an origin", ana, std::nullopt, false},
      {"another's deletion beside the creator's origin", testing::peer_id_of(testing::keypair_from_seed(2)), origin,
       false},
      {"an origin that proves nobody", ana, later, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM group_deletions");
    const DeleteGroupSignal deletion{cuatro.id, c.signer, kNow, Bytes(64, 1)};
    ASSERT_TRUE(ok(keep_group_deletion(store(), deletion, kNow, c.given)));
    EXPECT_EQ(ok(kept_group_origin(store(), cuatro.id, kNow)), c.kept ? std::optional(origin) : std::nullopt);
    EXPECT_TRUE(kept(cuatro.id)) << "the deletion is kept either way";
  }
  EXPECT_FALSE(ok(kept_group_origin(store(), cuatro.id, kNow + kGroupDeletionKeptSeconds + 1)))
      << "no longer than its deletion";
}

}  // namespace
}  // namespace corvetail::core
