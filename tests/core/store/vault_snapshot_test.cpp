#include "core/store/vault_snapshot.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class VaultSnapshotTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Viaje (newest) holds a and, through Dia below it, b; Dia loops back to Viaje through Z.
    exec(R"sql(
INSERT INTO shared_albums (id, name, created_at, parent_id) VALUES
  ('V', 'Viaje', 30, 'Z'), ('D', 'Dia', 20, 'V'), ('Z', 'Z', 10, 'D'), ('V2', 'Viaje', 5, ''), ('E', 'Vacío', 1, '');
INSERT INTO shared_files (cid) VALUES ('a'), ('b');
INSERT INTO shared_file_albums (cid, album_id) VALUES ('a', 'V'), ('a', 'D'), ('b', 'D'), ('gone', 'V'), ('b', 'V2');
)sql");
  }
};

TEST_F(VaultSnapshotTest, NamedAlbumsWithTheirWholeSubTreeNewestFirst) {
  auto snapshot = ok(collect_vault_snapshot(store(), {"Viaje", "Vacío", "viaje"}));
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->size(), 3u);
  EXPECT_EQ((*snapshot)[0], (VaultAlbumSnapshot{"V", "Viaje", {"a", "b"}}));
  EXPECT_EQ((*snapshot)[1], (VaultAlbumSnapshot{"V2", "Viaje", {"b"}}));
  EXPECT_EQ((*snapshot)[2], (VaultAlbumSnapshot{"E", "Vacío", {}}));
  auto none = ok(collect_vault_snapshot(store(), {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(VaultSnapshotTest, NoAnswerWhileTheVaultIsIncomplete) {
  exec("INSERT INTO acct_apply_pending (key) VALUES ('grp/x'), ('chat/y')");
  EXPECT_TRUE(ok(collect_vault_snapshot(store(), {"Viaje"})));
  exec("INSERT INTO acct_apply_pending (key) VALUES ('vault/member/a/V')");
  EXPECT_FALSE(ok(collect_vault_snapshot(store(), {"Viaje"})));
  exec("DELETE FROM acct_apply_pending; INSERT INTO config (key, value) VALUES ('acct:vault_partial', '')");
  EXPECT_FALSE(ok(collect_vault_snapshot(store(), {"Viaje"})));
}

}  // namespace
}  // namespace corvetail::core::testing
