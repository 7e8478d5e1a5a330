// The restore follow-up on the hand-driven clock with a real store: it sleeps until a restore
// is noted, follows its phases, waits for the foreground, retries a failed snapshot, and ends
// the restore when everything is here or at the 72-hour cap, publishing the final status once.
#include "app/pchat/account/restore/restore_status_task.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

// Drives the follow-up task by hand: a test changes what the snapshot stub returns, advances the
// manual clock, polls once, and reads the emitted payloads, the shared cell, the settings and the
// log. This constant is the Unix time at which the manual clock starts, so a poll after 9 s sees
// kT0 + 9. The task is expected to stay pending after each poll, also once a restore has ended.
constexpr std::int64_t kT0 = 1'700'000'000;

class RestoreStatusTaskTest : public ::testing::Test {
 protected:
  RestoreStatusTaskTest() : store(core::open_store(folder.path() / "db").value()) {}

  RestoreTaskParts parts() {
    RestoreTaskParts parts;
    parts.timers = timers;
    // Wall time is derived from the manual clock, in whole seconds since these parts were built,
    // so both advance together.
    parts.unix_now = [timers = timers, t0 = timers->now()] {
      return kT0 + std::chrono::duration_cast<std::chrono::seconds>(timers->now() - t0).count();
    };
    parts.store = store;
    parts.account = "acc";
    parts.cell = cell;
    // Counts failed attempts too, and answers with a ready future, so the whole round fits in one
    // poll.
    parts.snapshot = [this]() -> p2p::BoxFuture<Result<RestoreProgress>> {
      ++snapshots;
      if (snapshot_error) return p2p::ready_future(Result<RestoreProgress>(fail(*snapshot_error)));
      return p2p::ready_future(Result<RestoreProgress>(progress));
    };
    parts.emit = [this](std::string_view event, const std::string& payload) {
      EXPECT_EQ(event, "restore-status");
      emitted.push_back(nlohmann::json::parse(payload));
    };
    parts.profile = &profile;
    return parts;
  }
  void poll() { EXPECT_TRUE(task.poll(cx).is_pending()); }
  // Moves the clock first and then polls once, whether or not the waker fired. However long the
  // jump, the task gets a single turn.
  void advance(p2p::Duration by) {
    timers->advance(by);
    poll();
  }
  bool logged(const std::string& line) const {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Declared before the task, so it is already capturing when the task is built and is destroyed
  // after it.
  downloads::ledger_test::LogCapture log;
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<RestoreStatusCell> cell = std::make_shared<RestoreStatusCell>();
  MobileProfile profile;
  RestoreProgress progress;
  std::optional<std::string> snapshot_error;
  int snapshots = 0;
  std::vector<nlohmann::json> emitted;
  // Must stay below the members that parts() reads or points to: they are initialised in this
  // order, and on destruction the task goes before them.
  p2p::Task<void> task = restore_status_task(parts());
  p2p::CountingWaker waker;
  p2p::Context cx = waker.context();
};

TEST_F(RestoreStatusTaskTest, ANotedRestoreIsFollowedThroughItsPhasesAndEndsWhenEverythingIsHere) {
  poll();
  EXPECT_EQ(snapshots, 0) << "without a restore the task only waits";
  // The task is already asleep here, so noting the restore has to wake it. The tests that note it
  // before the first poll use the plain store call.
  ASSERT_TRUE(begin_restore_and_wake(*store, kT0, "acc", 0));
  progress.groups_total = 2;
  poll();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["restoring"], true);
  EXPECT_EQ(emitted[0]["phase"], "cuenta");
  EXPECT_EQ(emitted[0]["started_at"], kT0);
  EXPECT_EQ(emitted[0]["rev"], 1);
  EXPECT_EQ(cell->get()->phase, "cuenta");

  // A sync time after the start ends "cuenta". Groups are 2 of 2 but the vault is 0 of 1, hence
  // "listas"; with the vault at 1 of 1 the pending preview gives "vistas_previas".
  progress.synced_at = kT0 + 2;
  progress.groups_ready = 2;
  progress.vault_total = 1;
  progress.previews_pending = 1;
  advance(2s);
  EXPECT_EQ(snapshots, 1) << "the poll interval is 3 s";
  advance(1s);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[1]["phase"], "listas");
  progress.vault_ready = 1;
  advance(3s);
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[2]["phase"], "vistas_previas");

  progress.previews_pending = 0;
  advance(3s);
  ASSERT_EQ(emitted.size(), 4u);
  EXPECT_EQ(emitted[3]["restoring"], false);
  EXPECT_EQ(emitted[3]["phase"], "hecho");
  // The snapshots fell at 0, 3, 6 and 9 s, and the last one found nothing missing.
  EXPECT_EQ(core::get_config(*store, "restore:finished_at").value(), std::to_string(kT0 + 9));
  EXPECT_TRUE(logged("info|[RESTORE] terminada en 9 s (lista; fase hecho, grupos 2/2, chats 0/0, baúl 1/1)"));
  const int taken = snapshots;
  advance(60s);
  EXPECT_EQ(snapshots, taken) << "an ended restore is not followed";
  EXPECT_EQ(emitted.size(), 4u);
}

TEST_F(RestoreStatusTaskTest, ARestoreStillListingAtSeventyTwoHoursEndsAtTheCap) {
  // 259'200 s are 72 hours. The first poll is 259'198 s into the restore, two short of the cap;
  // the next one, 3 s later, is at 259'201 and past it.
  ASSERT_TRUE(core::begin_restore_status(*store, kT0 - 259'200 + 2, "acc", 0));
  progress.synced_at = kT0;
  progress.groups_total = 3;
  progress.groups_ready = 1;
  poll();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["phase"], "listas");
  advance(3s);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[1]["restoring"], false);
  EXPECT_EQ(emitted[1]["phase"], "hecho");
  EXPECT_EQ(emitted[1]["slow"], false);
  EXPECT_TRUE(core::get_config(*store, "restore:finished_at").value());
  // The log keeps the phase the restore was really in, "listas" with 1 of 3 groups, while the
  // published status says "hecho".
  EXPECT_TRUE(
      logged("info|[RESTORE] terminada en 259201 s (tope de 72 h; fase listas, grupos 1/3, chats 0/0, baúl 0/0)"));
}

TEST_F(RestoreStatusTaskTest, TimeInTheBackgroundIsNotLackOfProgressAndAFailedSnapshotIsRetried) {
  ASSERT_TRUE(core::begin_restore_status(*store, kT0, "acc", 0));
  progress.groups_total = 1;
  poll();
  ASSERT_EQ(emitted.size(), 1u);
  profile.set_host_state(HostAppState{.foreground = false, .unmetered = true});
  advance(3s);
  advance(300s);
  EXPECT_EQ(snapshots, 1) << "no snapshot while in the background";
  profile.set_host_state(HostAppState{.foreground = true, .unmetered = true});
  // The clock does not move here: coming back to the foreground is enough for a snapshot.
  poll();
  EXPECT_EQ(snapshots, 2);
  // 303 s passed with the same counts, yet the status is not slow, because the time in the
  // background is left out.
  EXPECT_EQ(cell->get()->slow, false);
  EXPECT_EQ(emitted.size(), 1u) << "an unchanged status is not sent again";

  snapshot_error = "disco lleno";
  advance(3s);
  EXPECT_TRUE(logged("warning|[RESTORE] no se pudo leer el estado: disco lleno"));
  const int failed_at = snapshots;
  // The retry keeps the 3 s interval: nothing after 2 s, one more snapshot after the third.
  advance(2s);
  EXPECT_EQ(snapshots, failed_at);
  snapshot_error.reset();
  advance(1s);
  EXPECT_EQ(snapshots, failed_at + 1);
  EXPECT_EQ(cell->get()->phase, "cuenta");
}

}  // namespace
}  // namespace corvetail::app::pchat
