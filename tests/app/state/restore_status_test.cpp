// What the store passing to another account notes on a real store: nothing for an account
// made here, a new restore otherwise, and for the restore already running only its newer root;
// each write wakes the follow-up task.
#include "app/state/restore_status.hpp"

#include <gtest/gtest.h>

#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

class NoteAccountSwitchTest : public ::testing::Test {
 protected:
  NoteAccountSwitchTest() : store(core::open_store(folder.path() / "db").value()) {}

  /// Whether the task's wake-up was raised during `write`.
  bool wakes(const std::function<void()>& write) {
    auto woken = restore_status_wake().woken(restore_status_wake().subscribe());
    write();
    p2p::CountingWaker waker;
    auto cx = waker.context();
    return woken->poll(cx).is_ready();
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
};

TEST_F(NoteAccountSwitchTest, AnAccountMadeHereIsNoRestore) {
  ASSERT_TRUE(core::mark_created_here(*store, "acc"));
  EXPECT_FALSE(wakes([&] { EXPECT_FALSE(note_account_switch(*store, 100, "acc", 5)); }));
  EXPECT_EQ(core::load_restore_status(*store), std::nullopt);
  EXPECT_EQ(core::created_here_account(*store), "acc");
}

TEST_F(NoteAccountSwitchTest, ASecondSwitchToTheSameAccountKeepsTheStartAndTakesTheRoot) {
  EXPECT_TRUE(wakes([&] { EXPECT_TRUE(note_account_switch(*store, 100, "acc", 5)); }));
  EXPECT_TRUE(wakes([&] { EXPECT_TRUE(note_account_switch(*store, 400, "acc", 8)); }));
  EXPECT_EQ(core::load_restore_status(*store), (core::RestoreRecord{100, "acc", 8, std::nullopt}));

  ASSERT_TRUE(core::mark_restore_finished(*store, 500));
  EXPECT_TRUE(note_account_switch(*store, 600, "acc", 9));
  EXPECT_EQ(core::load_restore_status(*store), (core::RestoreRecord{600, "acc", 9, std::nullopt}))
      << "a finished restore is followed by a new one";
  EXPECT_TRUE(note_account_switch(*store, 700, "otra", 1));
  EXPECT_EQ(core::load_restore_status(*store), (core::RestoreRecord{700, "otra", 1, std::nullopt}));
}

}  // namespace
}  // namespace corvetail::app
