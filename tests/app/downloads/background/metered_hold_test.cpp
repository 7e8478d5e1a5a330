// Abandoned videos on a metered network: held back at admission with one line, asking nothing,
// and back in the queue once the network is unmetered or the abandonment expired. A desktop
// never holds.
#include "app/downloads/background/metered_hold.hpp"

#include <gtest/gtest.h>

#include "tests/app/downloads/background/lane_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Held and back lines are matched by text, so they must stay the same as what the lane logs,
// accents and long dash included.
constexpr std::string_view kHeldLine = "vídeo abandonado con red medida — retenido sin pedir nada (hasta Wi-Fi o un gesto)";
constexpr std::string_view kBackLine = "retenido vuelve a la cola (red sin medir o pedido de nuevo)";

class MeteredHoldTest : public testing::LaneFixture {
 protected:
  // Mode is 1 in both directions and only the stored unmetered flag flips, because under mode 0
  // nothing is held whatever the flag says.
  void metered(bool on) {
    auto& cost = *state.downloads->lanes.network_cost;
    cost.mode.store(1);
    cost.stored_unmetered.store(!on);
  }
  // The clock moves after the mark, so the abandonment is `ago` old on return. Marks made earlier
  // age by the same amount.
  void abandon(const std::string& id, p2p::Duration ago) {
    state.downloads->abandoned->mark_abandoned(id);
    timers->advance(ago);
  }
};

TEST_F(MeteredHoldTest, HoldsOnlyARecentlyAbandonedVideoOnAMeteredNetwork) {
  struct Case {
    std::uint8_t mode;
    bool unmetered;
    std::optional<p2p::Duration> abandoned_ago;
    bool held;
  };
  const std::vector<Case> cases{
      {0, false, 1h, false},         // a desktop never holds
      {1, true, 1h, false},          // Wi-Fi
      {1, false, std::nullopt, false},
      {1, false, 11h, true},
      {1, false, 12h, false},        // the abandonment expired
  };
  int n = 0;
  for (const auto& c : cases) {
    // Clock and marks carry over from case to case, so each takes a new id; the case without an
    // abandonment needs one that was never marked.
    const auto id = cid(++n);
    auto& cost = *state.downloads->lanes.network_cost;
    cost.mode.store(c.mode);
    cost.stored_unmetered.store(c.unmetered);
    if (c.abandoned_ago) abandon(id, *c.abandoned_ago);
    HeldRequests held;
    // The id starts in `tried` because a hold must take it out again, which lets a later request
    // for it be looked at. A video that is not held stays there.
    CidNames tried{id};
    EXPECT_EQ(hold_abandoned_on_metered(id, own, state, held, tried), c.held) << n;
    EXPECT_EQ(held.contains(id), c.held) << n;
    EXPECT_EQ(tried.contains(id), !c.held) << n;
  }
}

TEST_F(MeteredHoldTest, AHeldVideoAsksNothingAndComesBackOnceTheNetworkIsUnmetered) {
  p2p::testing::LogCapture log;
  metered(true);
  abandon(cid(1), 1h);
  BackgroundLane lane(parts());
  queue(cid(1));
  drain(lane);
  EXPECT_TRUE(lane.fill(timers->now()).empty());
  EXPECT_TRUE(lane.held().contains(cid(1)));
  // One held video is enough to change the idle wait to kHeldIdleWait; with none held it is
  // kIdleWait again, as the last line checks.
  EXPECT_EQ(lane.idle_timeout(timers->now()), kHeldIdleWait);
  queue(cid(1));  // offered again while held: no second line
  drain(lane);
  EXPECT_TRUE(lane.fill(timers->now()).empty());
  EXPECT_EQ(log.lines_with(std::string(kHeldLine)).size(), 1u);
  EXPECT_TRUE(lane.queue().empty());

  metered(false);
  // Release happens in the drain, not in the fill: this step empties the held set and logs the
  // return, and only then can the fill admit the video.
  drain(lane);
  EXPECT_TRUE(lane.held().empty());
  EXPECT_EQ(log.lines_with("info [MEDIA-SWARM] 0000000000000000 " + std::string(kBackLine)).size(), 1u);
  const auto admitted = lane.fill(timers->now());
  ASSERT_EQ(admitted.size(), 1u);
  EXPECT_EQ(admitted[0].cid, cid(1));
  EXPECT_EQ(lane.idle_timeout(timers->now()), kIdleWait);
}

}  // namespace
}  // namespace corvetail::app::downloads
