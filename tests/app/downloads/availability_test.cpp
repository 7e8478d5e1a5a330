// The availability thread: messages in, the exact "media-availability" events out, on the
// hand-driven clock, through the same sink the node uses.
#include <gtest/gtest.h>

#include <map>

#include "app/downloads/availability/availability_thread.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
namespace av = availability;

// Answers from maps the test fills. The thread holds the same object through a shared pointer, so
// a test can change an answer between two messages.
class FakeProbe final : public AvailabilityProbe {
 public:
  // In these tests a parked object with hint 0 reads as none, and one with hint 1 as searching
  // while layer one has not given up. A cid not listed gets 2, and parking it starts no entry.
  std::map<std::string, std::uint8_t, std::less<>> hints;
  std::map<std::string, FullState, std::less<>> full;
  std::map<std::string, bool, std::less<>> parked;
  std::uint8_t media_hint(std::string_view cid) override {
    auto found = hints.find(cid);
    return found == hints.end() ? 2 : found->second;
  }
  FullState full_state(std::string_view cid) override {
    auto found = full.find(cid);
    return found == full.end() ? FullState::Unknown : found->second;
  }
  // The lookup inserts false for a cid not listed, so an object counts as no longer parked unless
  // the test says otherwise.
  bool still_parked(std::string_view cid) override { return parked[std::string(cid)]; }
};

// Payloads are compared as text, so the order of the keys and the absence of spaces count as much
// as the values.
std::string event(const std::string& cid, const char* full, const char* layer1, const char* state) {
  return R"({"cid":")" + cid + R"(","full":")" + full + R"(","layer1":")" + layer1 + R"(","state":")" + state + "\"}";
}

// Runs the real signal task under a driver that is polled by hand. Messages enter through the
// outlet and payloads are collected from the emitter, so nothing happens between two polls, even
// when the clock has moved.
class AvailabilityTest : public ::testing::Test {
 protected:
  // The outlet must have its sender before the first post, since what is posted earlier is lost.
  // The driver takes the task, which owns the receiving end.
  AvailabilityTest() {
    auto [tx, rx] = p2p::unbounded_channel<AvailabilitySignal>();
    outlet.install(tx);
    driver.emplace(timers, p2p::boxed(run_availability_signal(std::move(rx), probe,
                                                              media_availability_listener(emitted.emitter()), timers)));
  }
  /// The payloads emitted since the last look.
  std::vector<std::string> post(AvailabilitySignal signal) {
    // Sending only queues the signal; the poll inside take() makes the task handle it.
    send_availability_signal(outlet, std::move(signal));
    return take();
  }
  // Also called alone after the clock advances, to let the task notice a timer that came due.
  std::vector<std::string> take() {
    driver->poll();
    std::vector<std::string> payloads;
    for (auto& [name, payload] : emitted.events) {
      EXPECT_EQ(name, "media-availability");
      payloads.push_back(payload);
    }
    // Emptied at each look, so that a payload is returned once and an empty result means that
    // nothing new was said.
    emitted.events.clear();
    return payloads;
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  AvailabilityOutlet outlet;
  app::testing::EmittedEvents emitted;
  // Optional because it is filled in the constructor's body, once the channel exists. Declared
  // last, it is destroyed first, and its task with it, while the other members are still there.
  std::optional<app::testing::TaskDriver> driver;
};

const std::string kImage = std::string(64, '1');
const std::string kVideo = std::string(64, '2');
const std::string kOther = std::string(64, '3');

// Both objects are parked with layer one idle, and only the hint tells them apart. For the video,
// Exhausted then turns searching into none.
TEST_F(AvailabilityTest, AParkedImageIsNoneAndAParkedVideoWithItsPiecesSearchesUntilLayerOneGivesUp) {
  probe->hints = {{kImage, 0}, {kVideo, 1}};
  EXPECT_EQ(post(av::Parked{kImage}), std::vector{event(kImage, "parked", "idle", "none")});
  EXPECT_EQ(post(av::Parked{kVideo}), std::vector{event(kVideo, "parked", "idle", "searching")});
  EXPECT_EQ(post(av::Layer1{kVideo, Layer1State::Exhausted}), std::vector{event(kVideo, "parked", "exhausted", "none")});
  EXPECT_EQ(post(av::DownloadStopped{kImage}), std::vector<std::string>{}) << "a parked entry is not downloading";
  EXPECT_TRUE(post(av::Parked{kOther}).empty()) << "an object the store does not know is not tracked";
}

TEST_F(AvailabilityTest, OnlyParkedOrLayerOneObjectsAreTrackedAndAFirstAvailableIsNotAnnounced) {
  EXPECT_TRUE(post(av::DownloadStarted{kOther}).empty());
  // The first Found gives an entry whose state is available, which is kept silent; the change to
  // searching on the next line is what gets announced.
  EXPECT_TRUE(post(av::Layer1{kVideo, Layer1State::Found}).empty());
  EXPECT_EQ(post(av::Layer1{kVideo, Layer1State::Searching}), std::vector{event(kVideo, "unknown", "searching", "searching")});
  EXPECT_TRUE(post(av::Layer1{kVideo, Layer1State::Searching}).empty()) << "the same again says nothing";
}

TEST_F(AvailabilityTest, ADownloadOfAParkedObjectIsAnnouncedTwiceThenForgotten) {
  probe->hints = {{kImage, 0}};
  post(av::Parked{kImage});
  EXPECT_EQ(post(av::DownloadStarted{kImage}), std::vector{event(kImage, "downloading", "idle", "available")});
  // The state is available before and after, yet an event goes out because full moved from
  // downloading to local. The entry is dropped after it, so the next Parked starts from nothing.
  EXPECT_EQ(post(av::DownloadLocal{kImage}), std::vector{event(kImage, "local", "idle", "available")});
  EXPECT_EQ(post(av::Parked{kImage}), std::vector{event(kImage, "parked", "idle", "none")}) << "a fresh entry";
  // With no park left, full falls back to unknown, and with layer one idle even an image reads as
  // searching.
  EXPECT_EQ(post(av::AllParksLifted{}), std::vector{event(kImage, "unknown", "idle", "searching")});
}

TEST_F(AvailabilityTest, ThirtyQuietSecondsReleaseAnExpiredPark) {
  probe->hints = {{kImage, 0}};
  probe->parked[kImage] = true;
  post(av::Parked{kImage});
  timers->advance(30s);
  // The first 30 s end with the probe still saying parked, so nothing changes. This look must come
  // before the answer is switched, or the task would see only the new one.
  EXPECT_TRUE(take().empty());
  probe->parked[kImage] = false;
  timers->advance(30s);
  EXPECT_EQ(take(), std::vector{event(kImage, "unknown", "idle", "searching")});
}

// Drives the map directly, without the thread. Each cid is touched one second after the one
// before, so "0" is the oldest and "4999" the newest when entries have to go.
TEST_F(AvailabilityTest, FiveThousandParkedObjectsKeepTheMapAtItsBound) {
  FakeProbe none_probe;
  AvailabilityMap map(none_probe);
  const auto now = timers->now();
  for (int n = 0; n < 5000; ++n) {
    const std::string cid = std::to_string(n);
    // Without a hint the probe would answer 2 and the parked object would not be tracked, leaving
    // the map empty.
    none_probe.hints[cid] = 0;
    map.apply(av::Parked{cid}, now + std::chrono::seconds(n));
  }
  EXPECT_EQ(map.size(), kAvailabilityEntriesMax);
  EXPECT_FALSE(map.tracks("0")) << "the least recently touched went";
  EXPECT_TRUE(map.tracks("4999"));
}

TEST(AvailabilityOutletTest, PostingBeforeTheStartIsDroppedAndASecondInstallChangesNothing) {
  AvailabilityOutlet outlet;
  availability_send_v3(outlet, "a");
  auto [first_tx, first_rx] = p2p::unbounded_channel<AvailabilitySignal>();
  auto [second_tx, second_rx] = p2p::unbounded_channel<AvailabilitySignal>();
  EXPECT_TRUE(outlet.install(first_tx));
  EXPECT_FALSE(outlet.install(second_tx));
  // The early post is not kept for whoever installs first. After the refused second install,
  // signals still go to the first channel, as the last checks show.
  EXPECT_FALSE(first_rx.try_recv().has_value()) << "what was posted before the start is lost";
  signal_layer1_state(outlet, "b", Layer1State::Found);
  auto got = first_rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<av::Layer1>(*got).cid, "b");
  EXPECT_FALSE(second_rx.try_recv().has_value());
}

// Never as the previous state is printed as the dash, and the 64-character cid is cut to its first
// 16.
TEST(AvailabilityLogLine, ShowsTheDashBeforeTheFirstSummary) {
  const AvailabilityChange change{std::string(64, 'a'), AvailabilityState::None, FullState::Parked, Layer1State::Idle,
                                  AvailabilityState::Never};
  EXPECT_EQ(availability_log_line(change), "[DISPONIBLE] aaaaaaaaaaaaaaaa — → none · completo parked · capa 1 idle");
}

}  // namespace
}  // namespace corvetail::app::downloads
