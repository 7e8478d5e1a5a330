/*
 * Checks which parts of a saved invitation a later write may change, and how stored rows are read,
 * listed and deleted. There is one row per group, and a write is weighed against it by key version
 * first and timestamp second: a newer one replaces the key material, an equal one refreshes only
 * the descriptive fields, an older one is refused. Several tests set added_at by raw SQL after the
 * first write, so a later write that touched it would show.
 */
#include "core/store/invitations.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::StoreTest;

// The key carries version and timestamp, the signer and signature the timestamp, so a test can
// tell which write a stored value came from: version 2 at time 100 gives "key-2-100" and
// "firma-100".
SavedInvitationInput invitation(std::uint32_t key_version, std::int64_t timestamp, std::string name = "Grupo") {
  SavedInvitationInput i;
  i.group_id = "g";
  i.name = std::move(name);
  i.description = "desc";
  i.key_hex = "key-" + std::to_string(key_version) + "-" + std::to_string(timestamp);
  i.key_version = key_version;
  i.signed_by = "firmante-" + std::to_string(timestamp);
  i.timestamp = timestamp;
  i.signature = "firma-" + std::to_string(timestamp);
  i.creator = "Ana";
  i.created_at = 5;
  i.members = 7;
  i.videos = 1;
  i.photos = 2;
  i.creator_peer_id = "12D3KooWAna";
  // Too large for a double to hold exactly, so a detour through floating point on the way to
  // storage or back would change the last digits.
  i.created_at_ns = 1'767'225'600'123'456'789;
  i.name_at_creation = "Grupo de antes";
  return i;
}

class SavedInvitations : public StoreTest {
 protected:
  // Reads the row for the one group used here. When it is missing the expectation fails and a
  // default row is returned, so the test goes on without dereferencing an empty optional.
  SavedInvitationRow row() {
    auto stored = ok(get_saved_invitation(store(), "g"));
    EXPECT_TRUE(stored);
    return stored.value_or(SavedInvitationRow{});
  }
};

TEST_F(SavedInvitations, SameInvitationAgainRefreshesOnlyTheDescription) {
  ASSERT_EQ(upsert_saved_invitation(store(), invitation(2, 100)), true);
  exec("UPDATE saved_invitations SET added_at = 42");
  auto again = invitation(2, 100, "Nuevo nombre");
  // Same version and time but another key: the write reports true, yet the stored key stays
  // "key-2-100". Clearing the creator is a descriptive change and does go through, leaving it
  // absent.
  again.key_hex = "otra-clave";
  again.creator.reset();
  const auto first = row();
  EXPECT_EQ(first.creator_peer_id, "12D3KooWAna");
  EXPECT_EQ(first.created_at_ns, 1'767'225'600'123'456'789);
  EXPECT_EQ(first.name_at_creation, "Grupo de antes");
  again.name_at_creation = "Otro";
  EXPECT_EQ(upsert_saved_invitation(store(), again), true);
  const auto stored = row();
  EXPECT_EQ(stored.name, "Nuevo nombre");
  EXPECT_EQ(stored.key_hex, "key-2-100");
  EXPECT_EQ(stored.creator, std::nullopt);
  EXPECT_EQ(stored.name_at_creation, "Otro");
  EXPECT_EQ(stored.added_at, 42);
}

// One later write against a stored invitation of version 2 at time 100; written is both the
// expected return value and whether the row may change.
struct UpsertCase {
  const char* name;
  std::uint32_t key_version;
  std::int64_t timestamp;
  bool written;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UpsertCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const UpsertCase& c, std::ostream* os) { *os << c.name; }

class UpsertOverStored : public SavedInvitations, public ::testing::WithParamInterface<UpsertCase> {};

TEST_P(UpsertOverStored, NewerReplacesKeyMaterialOlderChangesNothing) {
  const auto& c = GetParam();
  ASSERT_EQ(upsert_saved_invitation(store(), invitation(2, 100, "antes")), true);
  exec("UPDATE saved_invitations SET added_at = 42");
  const auto before = row();
  EXPECT_EQ(upsert_saved_invitation(store(), invitation(c.key_version, c.timestamp, "después")), c.written);
  const auto after = row();
  // A refused write must leave the whole row equal to the earlier one, not just the key.
  if (!c.written) {
    EXPECT_EQ(after, before);
    return;
  }
  EXPECT_EQ(after.name, "después");
  EXPECT_EQ(after.key_version, c.key_version);
  EXPECT_EQ(after.timestamp, c.timestamp);
  // The expected key is rebuilt by the same helper; its default name plays no part, since only the
  // key is read from it.
  EXPECT_EQ(after.key_hex, invitation(c.key_version, c.timestamp).key_hex);
  EXPECT_EQ(after.signature, invitation(c.key_version, c.timestamp).signature);
  EXPECT_EQ(after.added_at, 42);
}

// The version decides before the time: 1 at 900 loses to 2 at 100, while 3 at 10 wins. Only with
// equal versions does the time count, 99 losing and 101 winning. The case names become test name
// suffixes, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UpsertOverStored,
                         ::testing::Values(UpsertCase{"lower_version_later_time", 1, 900, false},
                                           UpsertCase{"higher_version_earlier_time", 3, 10, true},
                                           UpsertCase{"same_version_earlier_time", 2, 99, false},
                                           UpsertCase{"same_version_later_time", 2, 101, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SavedInvitations, RowsWrittenBeforeTheDetailsReadAsAbsent) {
  // Only the two named columns are given, so the key version comes out as 1 and the details read
  // as absent, not as zero or empty text.
  exec("INSERT INTO saved_invitations (group_id, key_hex) VALUES ('g', 'k')");
  const auto stored = row();
  EXPECT_EQ(stored.key_version, 1);
  EXPECT_EQ(stored.creator, std::nullopt);
  EXPECT_EQ(stored.created_at, std::nullopt);
  EXPECT_EQ(stored.photos, std::nullopt);
  EXPECT_EQ(stored.creator_peer_id, std::nullopt);
  EXPECT_EQ(stored.created_at_ns, std::nullopt);
  EXPECT_EQ(stored.name_at_creation, std::nullopt);
  // Text in a numeric detail makes the read fail; it is not passed off as an absent detail.
  exec("UPDATE saved_invitations SET members = 'muchos'");
  EXPECT_FALSE(get_saved_invitation(store(), "g"));
}

TEST_F(SavedInvitations, ListedMostRecentlyAddedFirstThenById) {
  // b is inserted before a with the same added_at, so the order a, b can only come from the
  // tie-break by id.
  exec("INSERT INTO saved_invitations (group_id, key_hex, added_at) VALUES ('b', 'k', 10), ('a', 'k', 10), "
       "('c', 'k', 20)");
  std::vector<std::string> order;
  for (const auto& r : ok(load_saved_invitations_full(store()))) order.push_back(r.group_id);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));
  ASSERT_TRUE(delete_saved_invitation(store(), "c"));
  // Deleting a second time succeeds and leaves the other two rows alone.
  ASSERT_TRUE(delete_saved_invitation(store(), "c"));
  EXPECT_EQ(count_rows("saved_invitations"), 2);
  EXPECT_EQ(ok(get_saved_invitation(store(), "c")), std::nullopt);
}

TEST_F(SavedInvitations, EveryWriteIsRecordedForTheAccount) {
  ASSERT_TRUE(upsert_saved_invitation(store(), invitation(2, 100)));
  // The change is recorded under "inv/" followed by the group id.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM acct_changes WHERE key = 'inv/g'"), 1);
}

}  // namespace
}  // namespace corvetail::core
