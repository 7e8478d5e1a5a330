/*
 * Drives an AccountReplicaSlot, which keeps the account records in memory and mirrors them to
 * acct_state and the "acct:" settings. Local writes pass a key and size check, take the next
 * lamport number and are saved; records read from elsewhere are merged and saved with pending
 * marks. Two clean-up calls drop old tombstones and records that the nodes lack. Most tests
 * compare the slot's memory with the store, and a reopened slot shows what a restart would see.
 * Temporary triggers make store writes fail, since memory and store may then differ.
 */
#include "core/store/account_replica_slot.hpp"

#include <gtest/gtest.h>

#include "core/store/account_records.hpp"
#include "core/store/settings.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core::testing {
namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kStart = 1'800'000'000;

class AccountReplicaSlotTest : public StoreTest {
 protected:
  // The hand-driven clock the slot reads.
  std::int64_t now_ = kStart;
  // Built on first use, so a test can store rows and the device id before the slot loads them.
  // Rows added behind its back later are seen only through reopened().
  AccountReplicaSlot& slot() {
    if (!slot_) slot_.emplace(store(), [this] { return now_; });
    return *slot_;
  }
  // A second slot over the same store: what the next start loads.
  AccountReplicaSlot reopened() { return AccountReplicaSlot(store(), [this] { return now_; }); }

  std::optional<std::string> setting(std::string_view key) { return ok(get_config(store(), key)); }
  void set(std::string_view key, std::string_view value) { ok(set_config(store(), key, value)); }
  std::vector<RecordV1> stored() { return ok(list_acct_state(store())); }
  void store_rows(std::vector<RecordV1> rows) { ok(put_acct_state(store(), rows)); }
  // The trigger also blocks store_rows, so rows a test needs must be stored before this is called.
  void fail_acct_writes() {
    exec("CREATE TEMP TRIGGER no_acct BEFORE INSERT ON acct_state BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  void fail_acct_deletes() {
    exec("CREATE TEMP TRIGGER no_acct_delete BEFORE DELETE ON acct_state BEGIN SELECT RAISE(ABORT, 'busy'); END");
  }

 private:
  std::optional<AccountReplicaSlot> slot_;
};

TEST_F(AccountReplicaSlotTest, WritesAreCheckedBeforeTheCounterMoves) {
  set("acct:device", "00ff");
  // '~' is 0x7E, the highest byte a key may hold, so this key is at the limit for both length and
  // byte value.
  const std::string longest(256, '~');
  struct WriteCase {
    const char* name;
    std::string key;
    std::optional<Bytes> value;
    std::optional<std::string_view> error;
  };
  // The cases share one slot and run in order. Three are accepted, so the counter ends at 3. The
  // deletion reuses the key whose value was just refused and still stores a tombstone for it.
  const WriteCase cases[] = {
      {"256 printable bytes", longest, Bytes{1}, std::nullopt},
      {"257 bytes", longest + "~", Bytes{1}, kAcctBackupError},
      {"empty key", "", Bytes{1}, kAcctBackupError},
      {"space", "grp/a b", Bytes{1}, kAcctBackupError},
      {"control byte", "grp/\n", Bytes{1}, kAcctBackupError},
      {"byte above 0x7E", "grp/\xc3\xb1", Bytes{1}, kAcctBackupError},
      {"65,536 bytes", "vault/file/a", Bytes(65'536, 7), std::nullopt},
      {"65,537 bytes", "vault/file/b", Bytes(65'537, 7), kAcctTooLargeError},
      {"a deletion is never too large", "vault/file/b", std::nullopt, std::nullopt},
  };
  std::uint64_t lamport = 0;
  for (const auto& c : cases) {
    auto written = slot().write(c.key, c.value);
    if (c.error) {
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error().message, *c.error) << c.name;
    } else {
      ASSERT_TRUE(written) << c.name << ": " << written.error().message;
      ++lamport;
      const auto record = slot().record(c.key);
      ASSERT_TRUE(record) << c.name;
      EXPECT_EQ(record->lamport, lamport) << c.name << ": the counter moved on a refusal";
      EXPECT_EQ(record->device, 255u) << c.name;
      EXPECT_EQ(record->wall_s, kStart) << c.name;
    }
    // After a refusal the saved counter must still equal the number given to the last accepted
    // write.
    EXPECT_EQ(setting("acct:lamport"), std::to_string(lamport)) << c.name;
  }
  EXPECT_EQ(stored().size(), 3u);
  EXPECT_TRUE(setting("acct:dirty"));
}

TEST_F(AccountReplicaSlotTest, SameBytesWriteOnlyThroughTheWriteRule) {
  ASSERT_TRUE(slot().write("grp/a", Bytes{1}));
  ASSERT_TRUE(slot().write("grp/a", Bytes{1}));
  EXPECT_EQ(stored().at(0).lamport, 2) << "a second write of the same bytes is a new record";

  // The mark left by the earlier writes is removed, so its absence below proves that the unchanged
  // put set nothing.
  ok(delete_config(store(), "acct:dirty"));
  EXPECT_FALSE(ok(slot().put_if_changed("grp/a", Bytes{1})));
  EXPECT_EQ(stored().at(0).lamport, 2);
  EXPECT_FALSE(setting("acct:dirty")) << "an unchanged put writes nothing";
  EXPECT_EQ(setting("acct:lamport"), "2");

  EXPECT_TRUE(ok(slot().put_if_changed("grp/a", Bytes{2})));
  ASSERT_TRUE(slot().write("grp/a", std::nullopt));
  EXPECT_TRUE(ok(slot().put_if_changed("grp/a", Bytes{2}))) << "a deleted key is written again";
  // The two writes took 1 and 2, the put of new bytes 3, the deletion 4 and the put after it 5;
  // the unchanged put took none.
  EXPECT_EQ(stored().at(0).lamport, 5);
}

TEST_F(AccountReplicaSlotTest, ASmallerCounterLosesWithoutTouchingTheStore) {
  auto five = Bytes{0, 0, 0, 0, 0, 0, 0, 5};
  ASSERT_TRUE(slot().write("read/g", five));
  ok(delete_config(store(), "acct:dirty"));
  // This write is later but carries the smaller count, 3 against 5. The call still reports
  // success, and the larger value stays in memory and in the store.
  ASSERT_TRUE(slot().write("read/g", Bytes{0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(slot().value("read/g"), five);
  EXPECT_EQ(stored().at(0).value, five);
  EXPECT_FALSE(setting("acct:dirty"));
}

TEST_F(AccountReplicaSlotTest, LoadingPicksUpTheCounterAndTheDeviceId) {
  struct LoadCase {
    const char* name;
    std::optional<std::string> device;
    std::optional<std::string> lamport;
    std::int64_t stored_lamport;
    std::optional<std::uint64_t> kept_device;  // none: a new random id
    std::uint64_t next_lamport;
  };
  // The next number is one more than the larger of the saved counter and the highest stored
  // lamport: 7 and 9 give 10, 20 and 9 give 21. A missing or unreadable counter leaves the stored
  // record to decide, so 3 gives 4. The device id is read as hex, with spaces around it and a plus
  // sign allowed; the 17-digit case is 2^64, one past the range.
  const LoadCase cases[] = {
      {"stored record ahead of the counter", "00ff", "7", 9, 255, 10},
      {"counter ahead", " +AbC ", "20", 9, 0xABC, 21},
      {"missing counter", "ffffffffffffffff", std::nullopt, 3, UINT64_MAX, 4},
      {"unreadable counter", "1", "4x", 3, 1, 4},
      {"bad device", "xyz", "1", 1, std::nullopt, 2},
      {"empty device", "", "1", 1, std::nullopt, 2},
      {"lone sign", "+", "1", 1, std::nullopt, 2},
      {"device over 64 bits", "10000000000000000", "1", 1, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    // Each case needs empty tables, since a leftover record or counter would raise the next
    // number.
    exec("DELETE FROM acct_state");
    exec("DELETE FROM config");
    if (c.device) set("acct:device", *c.device);
    if (c.lamport) set("acct:lamport", *c.lamport);
    store_rows({{"grp/old", c.stored_lamport, 5, 1, false, {1}}});
    auto fresh = reopened();
    ASSERT_TRUE(fresh.write("grp/new", Bytes{1})) << c.name;
    const auto record = fresh.record("grp/new");
    EXPECT_EQ(record->lamport, c.next_lamport) << c.name;
    const auto saved = setting("acct:device");
    if (c.kept_device) {
      EXPECT_EQ(record->device, *c.kept_device) << c.name;
      // The text is compared, not the number: " +AbC " keeps its spaces, sign and case.
      EXPECT_EQ(saved, c.device) << c.name << ": a valid id is never rewritten";
    } else {
      ASSERT_TRUE(saved) << c.name;
      EXPECT_EQ(saved->size(), 16u) << c.name;
      // Sixteen zero-padded hex digits and the terminating null.
      char expected[17];
      std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(record->device));
      EXPECT_EQ(*saved, expected) << c.name;
    }
  }
}

TEST_F(AccountReplicaSlotTest, TheCounterStopsAtTheCeilingThatPagesAdmit) {
  store_rows({{"grp/far", INT64_MAX - 1, 5, 1, false, {1}}});
  ASSERT_TRUE(slot().write("grp/a", Bytes{1}));
  // The first write reaches INT64_MAX. This one stays there, because one more would turn negative
  // in the signed column.
  ASSERT_TRUE(slot().write("grp/b", Bytes{1}));
  EXPECT_EQ(slot().record("grp/a")->lamport, static_cast<std::uint64_t>(INT64_MAX));
  EXPECT_EQ(slot().record("grp/b")->lamport, static_cast<std::uint64_t>(INT64_MAX));
  for (const auto& row : stored()) EXPECT_GE(row.lamport, 0) << row.key;

  AcctMap page;
  const auto merged = merge_page_records(page, stored());
  // Merging the stored rows as a page checks that the ceiling used for writing is also accepted on
  // reading.
  EXPECT_EQ(merged.refused, 0u) << "what this device wrote, another device admits";
}

TEST_F(AccountReplicaSlotTest, AFailedStoreWriteKeepsTheChangeInMemoryUntilTheNextLoad) {
  fail_acct_writes();
  auto written = slot().write("grp/a", Bytes{1});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, kAcctBackupError);
  EXPECT_TRUE(slot().value("grp/a"));
  // The counter is not saved either, so record and counter fail together.
  EXPECT_FALSE(setting("acct:lamport"));
  EXPECT_FALSE(reopened().value("grp/a"));
}

TEST_F(AccountReplicaSlotTest, ReadStatesAreSavedWithTheirPendingMarksInOneGo) {
  set("acct:lamport", "3");
  ASSERT_TRUE(slot().write("grp/mine", Bytes{1}));  // lamport 4
  AcctMap read;
  acct_merge(read, "grp/mine", AcctRecord{Bytes{9}, 2, 7, 1});  // older: not taken
  acct_merge(read, "chat/x", AcctRecord{Bytes{2}, 40, 7, 1});
  acct_merge(read, "grp/gone", AcctRecord{std::nullopt, 12, 7, 1});

  // The older grp/mine is left out, and the taken records come back in key order. The second
  // argument is stored as acct:vault_partial only if a key under vault/ was taken.
  const auto taken = ok(slot().save_read_state(read, std::string("9")));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].first, "chat/x");
  EXPECT_EQ(taken[1].first, "grp/gone");
  EXPECT_EQ(count_rows("acct_apply_pending"), 2);
  // The counter rises to the highest lamport taken, 40 and not 12, so the next local write gets 41
  // and ranks above all that was read.
  EXPECT_EQ(setting("acct:lamport"), "40");
  EXPECT_FALSE(setting("acct:vault_partial")) << "no taken key under vault/";
  EXPECT_TRUE(ok(slot().save_read_state(read, std::string("9"))).empty()) << "nothing new the second time";

  ASSERT_TRUE(slot().write("grp/after", Bytes{1}));
  EXPECT_EQ(slot().record("grp/after")->lamport, 41u);

  AcctMap vault;
  acct_merge(vault, "vault/file/c", AcctRecord{Bytes{1}, 50, 7, 1});
  ASSERT_TRUE(slot().save_read_state(vault, std::string("9:3:5")));
  EXPECT_EQ(setting("acct:vault_partial"), "9:3:5");
}

TEST_F(AccountReplicaSlotTest, AFailedReadStateSaveDropsTheMergesInMemory) {
  AcctMap read;
  acct_merge(read, "chat/x", AcctRecord{Bytes{2}, 40, 7, 1});
  fail_acct_writes();
  auto saved = slot().save_read_state(read, std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, kAcctBackupError);
  // Unlike a failed local write, which stays in memory, a failed save of read records is undone
  // there as well. Nothing is lost, as they can be read again.
  EXPECT_FALSE(slot().record("chat/x")) << "reloaded from the store";
  EXPECT_EQ(count_rows("acct_apply_pending"), 0);
}

TEST_F(AccountReplicaSlotTest, OldTombstonesGoOnceADayExceptBlocksAndVaultFiles) {
  set("acct:device", "1");
  // The age limit lies between 179 and 181 days. Wall times of zero or less are not taken as old,
  // and a live record stays at any age. Of the vault/ tombstones only those under vault/file/ are
  // kept, so vault/album/x goes.
  store_rows({
      {"grp/181", 1, 1, kStart - 181 * kDay, true, {}},
      {"grp/179", 2, 1, kStart - 179 * kDay, true, {}},
      {"grp/zero", 3, 1, 0, true, {}},
      {"grp/negative", 4, 1, -5, true, {}},
      {"block/aa", 5, 1, kStart - 400 * kDay, true, {}},
      {"vault/file/c", 6, 1, kStart - 400 * kDay, true, {}},
      {"vault/album/x", 7, 1, kStart - 400 * kDay, true, {}},
      {"grp/live", 8, 1, kStart - 400 * kDay, false, {1}},
  });
  set("acct:pruned_at", std::to_string(kStart - 23 * 3600));
  slot().prune_tombstones();
  EXPECT_EQ(stored().size(), 8u) << "pruned 23 hours ago";

  set("acct:pruned_at", "0");
  slot().prune_tombstones();
  std::vector<std::string> kept;
  for (const auto& row : stored()) kept.push_back(row.key);
  EXPECT_EQ(kept, (std::vector<std::string>{"block/aa", "grp/179", "grp/live", "grp/negative", "grp/zero",
                                            "vault/file/c"}));
  EXPECT_FALSE(slot().record("grp/181"));
  EXPECT_EQ(setting("acct:pruned_at"), std::to_string(kStart));
  EXPECT_TRUE(setting("acct:dirty"));

  // Two days later grp/179 is 181 days old, and the daily limit no longer holds the call back.
  now_ += 2 * kDay;
  fail_acct_deletes();
  slot().prune_tombstones();
  EXPECT_FALSE(slot().record("grp/179"));
  EXPECT_TRUE(reopened().record("grp/179")) << "the store keeps them; the next load brings them back";
}

TEST_F(AccountReplicaSlotTest, LongOfflineForgetsWhatTheNodesLackButKeepsOwnNewChanges) {
  set("acct:device", "1");
  const std::int64_t synced = kStart - 151 * kDay;
  set("acct:synced_at", std::to_string(synced));
  // The third field is the device, and this one is 1. grp/other goes although it is newer than the
  // last sync, because another device wrote it. grp/mine_old carries exactly the sync time, which
  // does not count as newer, so it goes too. The tombstone stays even though the nodes lack it.
  store_rows({
      {"grp/other", 1, 2, synced + kDay, false, {1}},
      {"grp/mine_old", 2, 1, synced, false, {1}},
      {"grp/mine_new", 3, 1, synced + kDay, false, {1}},
      {"grp/on_nodes", 4, 2, synced, false, {1}},
      {"grp/tomb", 5, 2, synced, true, {}},
  });
  AcctMap nodes;
  acct_merge(nodes, "grp/on_nodes", AcctRecord{Bytes{1}, 4, 2, synced});

  set("acct:synced_at", std::to_string(kStart - 149 * kDay));
  slot().forget_unsynced_records(nodes);
  // At 149 days the call does nothing, and at 151 it acts, so the limit lies between the two.
  EXPECT_EQ(stored().size(), 5u) << "149 days";

  set("acct:synced_at", std::to_string(synced));
  // The capture must exist before the call, or the line is missed. It gives the 151 days and the 2
  // records dropped, grp/other and grp/mine_old.
  p2p::testing::LogCapture log;
  slot().forget_unsynced_records(nodes);
  EXPECT_EQ(log.lines_with("[ACCT] la réplica llevaba 151 días sin sincronizar: 2 registro(s) que los nodos ya no "
                           "tienen no se vuelven a subir")
                .size(),
            1u);
  std::vector<std::string> kept;
  for (const auto& row : stored()) kept.push_back(row.key);
  EXPECT_EQ(kept, (std::vector<std::string>{"grp/mine_new", "grp/on_nodes", "grp/tomb"}));
  EXPECT_FALSE(slot().record("grp/other"));
  EXPECT_TRUE(slot().record("grp/mine_new"));

  now_ += kDay;
  store_rows({{"grp/back", 9, 2, synced, false, {1}}});
  // grp/back was stored after slot() had loaded, so a new slot is needed to hold it in memory.
  auto later = reopened();
  fail_acct_deletes();
  later.forget_unsynced_records(nodes);
  // Pruning behaves the other way: there a failed delete still removes the record from memory.
  EXPECT_TRUE(later.record("grp/back")) << "a failed delete leaves the replica as the store";
}

}  // namespace
}  // namespace corvetail::core::testing
