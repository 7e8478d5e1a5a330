// The vault's thumbnail task on the hand-driven clock, over a real store and folder: when it
// asks, whom it asks, in which batches, and how it spaces its passes; then its gate alone, as
// sequences of checks.
#include "app/downloads/vault_thumb_task.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/downloads/vault_thumbnails_to_fetch.hpp"
#include "app/state/media/download_lanes.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/restore_marks.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kVaultThumbTestNow = 1'700'000'000;

// The requests the task hands on, with the instant of each.
class VaultThumbAskedLanes final : public DownloadLanes {
 public:
  explicit VaultThumbAskedLanes(std::shared_ptr<p2p::ManualTimerSource> timers) : timers_(std::move(timers)) {}
  // Recorded and finished at once, so the task can send batch after batch within one poll, all
  // with the same instant.
  p2p::BoxFuture<void> request_media_from_peer(p2p::PeerId peer, std::vector<std::string> cids) override {
    asked.push_back({timers_->now(), std::move(peer), std::move(cids)});
    return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
  }
  void background(LaneRequest request) override { queued.push_back(std::move(request)); }
  void express(LaneRequest) override { ADD_FAILURE() << "the task never asks the express lane"; }
  std::uint64_t cancel_downloads_matching(const std::vector<std::string>&) override { return 0; }
  p2p::BoxFuture<void> wait_downloads_released(std::vector<std::string>) override {
    return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
  }
  void keep_from_background(const std::vector<std::string>&, core::KeptCause) override {}
  bool downloading(std::string_view) const override { return false; }
  std::optional<std::pair<std::uint64_t, p2p::Duration>> route_command_seek(std::string_view, std::uint64_t,
                                                                            p2p::Instant) override {
    return std::nullopt;
  }
  bool seeking() const override { return false; }
  bool source_within_deadline(const p2p::PeerId&) const override { return false; }
  bool lethe_holder_known(std::string_view) const override { return false; }

  struct Asked {
    p2p::Instant at;
    p2p::PeerId peer;
    std::vector<std::string> cids;
  };
  std::vector<Asked> asked;
  std::vector<LaneRequest> queued;

 private:
  std::shared_ptr<p2p::ManualTimerSource> timers_;
};

// A thumbnail id whose first digit a Lethe shard can cover.
std::string vault_thumb_cid(char first, std::size_t i) { return first + fmt::format("{:063x}", i); }

class VaultThumbTask : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and read the store whenever they are called, so what a test
  // adds after the start is seen by the next look.
  VaultThumbParts make_parts() {
    return VaultThumbParts{
        own,
        timers,
        devices,
        dials,
        registry,
        lanes,
        [this] {
          // A restore record that cannot be read counts as no finished restore.
          auto record = core::load_restore_status(*store);
          return p2p::ready_future(record ? record->finished_at : std::nullopt);
        },
        [this] { return p2p::ready_future(vault_thumbnails_to_fetch(*store, folder.path(), *park)); },
        [] { return kVaultThumbTestNow; }};
  }

  /// A vault photo whose file and thumbnail piece are both elsewhere.
  void add_missing(const std::string& thumb) {
    // The file's id must differ from the thumbnail's: an item that is its own thumbnail is not
    // listed as missing.
    const auto cid = "m" + thumb;
    ASSERT_TRUE(core::add_own_shared_file(*store, cid, cid + ".jpg", "image/jpeg", 10));
    ASSERT_TRUE(core::set_shared_file_thumb(*store, cid, thumb));
    // Without a key the thumbnail would be left out of the list.
    ASSERT_TRUE(core::upsert_media_key(*store, thumb, "k", "", 1));
  }
  p2p::PeerId add_device() {
    auto peer = p2p::PeerId::random();
    devices->identified(peer, true, false, core::LinkKind::Direct);
    return peer;
  }
  void start() { EXPECT_TRUE(task.poll(cx).is_pending()); }
  /// Moves the clock on in the task's own 5 s steps.
  void run_for(p2p::Duration span) {
    for (p2p::Duration gone{}; gone < span; gone += 5s) {
      // One poll per step gives each check its own time; a single jump of 60 s would leave one
      // poll for twelve checks.
      timers->advance(5s);
      EXPECT_TRUE(task.poll(cx).is_pending());
    }
  }
  /// The seconds since the start at which a pass asked the devices, once per pass.
  std::vector<std::int64_t> pass_times() const {
    std::vector<std::int64_t> times;
    // `asked` is in clock order, so comparing with the last time is enough: six batches sent at 20
    // s give a single 20. A pass that asked no device leaves no time here.
    for (const auto& asked : lanes->asked) {
      const auto at = std::chrono::duration_cast<std::chrono::seconds>(asked.at - t0).count();
      if (times.empty() || times.back() != at) times.push_back(at);
    }
    return times;
  }

  downloads::ledger_test::LogCapture log;
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = swarm_task::testing::open_test_store(folder, Bytes{1, 2, 3});
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  p2p::Instant t0 = timers->now();
  // The park has a notifier of its own, so a change announced through `dials` reaches the task and
  // not the park.
  std::shared_ptr<NotFoundPark> park = std::make_shared<NotFoundPark>(
      timers, std::make_shared<core::DialNotifier>(), std::make_shared<AvailabilityOutlet>());
  p2p::PeerId own = p2p::PeerId::random();
  std::shared_ptr<core::SiblingLinkTable> devices = std::make_shared<core::SiblingLinkTable>();
  std::shared_ptr<core::DialNotifier> dials = std::make_shared<core::DialNotifier>();
  std::shared_ptr<swarm_task::LetheRegistry> registry = std::make_shared<swarm_task::LetheRegistry>();
  std::shared_ptr<VaultThumbAskedLanes> lanes = std::make_shared<VaultThumbAskedLanes>(timers);
  // make_parts() runs in this initializer, so whatever it hands over must be declared above.
  // Coming later, the task is also destroyed before the members its callbacks use.
  p2p::Task<void> task = vault_thumb_task(make_parts());
  p2p::CountingWaker waker;
  p2p::Context cx = waker.context();
};

TEST_F(VaultThumbTask, EachOtherDeviceGetsTheMissingInBatchesOf64AndWhatALetheNodeKeepsGoesToTheLane) {
  std::vector<std::string> thumbs;
  for (std::size_t i = 0; i < 130; ++i) thumbs.push_back(vault_thumb_cid(i % 2 == 0 ? 'a' : 'b', i));
  for (const auto& thumb : thumbs) add_missing(thumb);
  const auto first = add_device();
  const auto second = add_device();
  devices->identified(own, true, false, core::LinkKind::Direct);  // the own id is never asked
  // A fresh node whose shard covers the ids beginning with "a": half of them.
  registry->use([](swarm_task::LetheRegistry& held) {
    held.upsert(core::LethePeer{p2p::PeerId::random(), {"a"}, 4, 10, 0, {}, kVaultThumbTestNow,
                                core::LetheReachability::Open},
                kVaultThumbTestNow);
  });
  start();
  run_for(15s);
  EXPECT_TRUE(lanes->asked.empty()) << "the first check comes 20 s after the start";
  run_for(5s);

  // The ids are random, so the expected order comes from sorting them: the lower id gets all its
  // batches first. The references from minmax stay valid because both devices are named variables.
  const auto& [low, high] = std::minmax(first, second);
  // 130 ids split into 64, 64 and 2, in vault order. Those the node covers stay in these batches,
  // so the devices are asked for them too.
  const std::vector<std::string> head(thumbs.begin(), thumbs.begin() + 64), middle(thumbs.begin() + 64, thumbs.begin() + 128),
      tail(thumbs.begin() + 128, thumbs.end());
  ASSERT_EQ(lanes->asked.size(), 6u);
  const std::vector<std::pair<p2p::PeerId, std::vector<std::string>>> expected{
      {low, head}, {low, middle}, {low, tail}, {high, head}, {high, middle}, {high, tail}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lanes->asked[i].peer, expected[i].first) << i;
    EXPECT_EQ(lanes->asked[i].cids, expected[i].second) << i;
  }
  ASSERT_EQ(lanes->queued.size(), 65u);
  for (const auto& request : lanes->queued) {
    EXPECT_EQ(request.hint, own);
    EXPECT_EQ(request.cid.front(), 'a');
  }
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info|[BAUL-MINI] 130 miniatura(s) del Baúl sin pieza: pedidas a 2 dispositivo(s) de la cuenta y "
                      "65 a la cola de los nodos"),
            lines.end());
}

// After the pass at 20 s the gaps are 60, 120, 300, 600 and 1800 s. The change announced at 3000 s
// is noticed at the next 5 s check, and the pass at 3065 shows the gap back at 60 s.
TEST_F(VaultThumbTask, PiecesThatNeverArriveAreAskedForAgainFurtherApartAndANetworkChangeStartsOver) {
  add_missing(vault_thumb_cid('c', 1));
  add_device();
  start();
  run_for(2900s);
  EXPECT_EQ(pass_times(), (std::vector<std::int64_t>{20, 80, 200, 500, 1100, 2900}));
  run_for(100s);
  dials->notify_network_change();
  run_for(5s);
  run_for(60s);
  EXPECT_EQ(pass_times(), (std::vector<std::int64_t>{20, 80, 200, 500, 1100, 2900, 3005, 3065}));
}

// The look at 20 s finds nothing and puts the next at 20 + 1800 = 1820 s, skipping the shorter
// gaps. The photo added at 100 s is no change to the gate, so it waits until then.
TEST_F(VaultThumbTask, WithNothingMissingTheNextLookComesHalfAnHourLater) {
  add_device();
  start();
  run_for(100s);
  add_missing(vault_thumb_cid('c', 1));
  run_for(1700s);
  EXPECT_TRUE(lanes->asked.empty());
  run_for(20s);
  EXPECT_EQ(pass_times(), (std::vector<std::int64_t>{1820}));
}

// One check of a sequence: the seconds since the first, what it sees, whether it runs a pass.
struct VaultThumbGateStep {
  int at;
  // In order: when a restore finished, the count of device changes, the count of network changes.
  VaultThumbSnapshot seen;
  bool runs;
};

struct VaultThumbGateCase {
  const char* name;
  std::vector<VaultThumbGateStep> steps;
};

// A change held back is not forgotten: the same snapshot is refused at 125 s and runs at 130 s, 30
// s after the device pass at 100 s. A network change skips that wait without restarting it: after
// a device pass at 5 s and a network pass at 10 s, the next device change runs at 35 s, not 40 s.
// When both change in one check, the wait does start there.
TEST(VaultThumbGate, RunsOnTheChangesThatCanBringPiecesAndSpacesDeviceChanges) {
  const std::vector<VaultThumbGateCase> cases{
      {"the first check runs, then nothing without a change or a due time", {{0, {}, true}, {5, {}, false}}},
      {"device changes 10 s apart: the second waits 30 s after the first",
       {{0, {}, true}, {100, {{}, 1, 0}, true}, {110, {{}, 2, 0}, false}, {125, {{}, 2, 0}, false},
        {130, {{}, 2, 0}, true}}},
      {"a finished restore runs once; its disappearance is no change",
       {{0, {}, true}, {5, {7, 0, 0}, true}, {10, {7, 0, 0}, false}, {15, {}, false}, {20, {8, 0, 0}, true}}},
      {"a network change runs even right after a device change",
       {{0, {}, true}, {5, {{}, 1, 0}, true}, {10, {{}, 1, 1}, true}, {15, {{}, 2, 1}, false}, {35, {{}, 2, 1}, true}}},
      {"a network change with a device change stamps it",
       {{0, {}, true}, {5, {{}, 1, 1}, true}, {10, {{}, 2, 1}, false}}},
  };
  for (const auto& c : cases) {
    // The gate's state carries over the steps of one case, so they must stay in time order.
    VaultThumbGate gate;
    const p2p::Instant t0{};
    for (const auto& step : c.steps) {
      EXPECT_EQ(vault_thumb_gate_check(gate, step.seen, t0 + std::chrono::seconds(step.at)), step.runs)
          << c.name << " at " << step.at;
    }
  }
}

TEST(VaultThumbGate, AChangeStartsTheSpacingOverAndTheSpacingGrowsToHalfAnHour) {
  VaultThumbGate gate;
  gate.last = VaultThumbSnapshot{};
  gate.passes = 3;
  EXPECT_TRUE(vault_thumb_gate_check(gate, {5, 0, 0}, p2p::Instant{}));
  // After 3 passes the spacing would be 600 s; back at 0 it is 60 s.
  EXPECT_EQ(gate.passes, 0u);
  std::vector<std::int64_t> spacing;
  for (std::uint64_t passes = 0; passes < 7; ++passes) {
    spacing.push_back(std::chrono::duration_cast<std::chrono::seconds>(vault_thumb_retry_spacing(passes)).count());
  }
  EXPECT_EQ(spacing, (std::vector<std::int64_t>{60, 120, 300, 600, 1800, 1800, 1800}));
}

}  // namespace
}  // namespace corvetail::app::downloads
