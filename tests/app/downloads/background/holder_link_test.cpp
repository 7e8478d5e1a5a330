// A holder whose link keeps coming and going, with a download of his parked because he lacked
// it, on the hand-driven clock: his connections as the network task hands them to the
// downloads, what the background lane then asks of him, and the lines that name him or it.
#include <gtest/gtest.h>

#include "app/downloads/peer_connection.hpp"
#include "app/downloads/sources/park_requeue.hpp"
#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

#include "tests/app/downloads/background/lane_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class HolderLinkTest : public testing::LaneFixture {
 protected:
  struct Seen {
    int connections = 0;
    int asks = 0;
    std::size_t lines = 0;
  };

  /// Beto's download, asked of him, lacked and found with nobody else: parked, waiting for him.
  /// Then his link comes every `period` for `span`, the lane asking what it takes up and hearing
  /// "not found" each time, and a search, when one starts, finding nobody.
  Seen link_comes_and_goes(p2p::Duration period, p2p::Duration span) {
    auto& downloads = *state.downloads;
    auto hints = downloads.source_hub->take_requeue_hints();
    EXPECT_TRUE(hints);
    BackgroundLane lane(parts());
    const auto connects = [&] {
      (void)take_peer_connection(downloads, *state.active_downloads, beto, timers->now());
      while (auto hint = hints->try_recv()) requeue_lifted_park(state, own, *hint);
    };
    std::size_t searched = 0;
    const auto lacks = [&](const MediaGesture& gesture) {
      lane.settle_init(only(InitOutcome{gesture, tl::unexpected(Error{"ALL_PEERS_NOT_FOUND (tried 1)"})}), 1s,
                       timers->now());
      if (transfers->watched.size() == searched) return;
      searched = transfers->watched.size();
      EXPECT_TRUE(transfers->report_to->try_send(ProviderReport{gesture.cid, "ALL_PEERS_NOT_FOUND (tried 1)", {}}));
      drain(lane);
    };
    connects();
    lacks(MediaGesture{beto, cid(1)});
    EXPECT_TRUE(downloads.park->is_parked_not_found(cid(1)));
    // Away long enough for his lines to start a budget window afresh.
    timers->advance(kReturnLinesWindow);

    Seen seen;
    const auto named = [&](const std::string& line) {
      return line.find(core::peer_short(beto)) != std::string::npos ||
             line.find(swarm_task::truncate_utf8(cid(1), 16)) != std::string::npos;
    };
    for (p2p::Duration elapsed{}; elapsed < span; elapsed += 1s) {
      // A step's lines, each step with a capture of its own: the capture keeps its last 1,000.
      const p2p::testing::LogCapture log(spdlog::level::info);
      if (elapsed % period == p2p::Duration::zero()) {
        connects();
        ++seen.connections;
      }
      drain(lane);
      for (auto taken = lane.fill(timers->now()); !taken.empty(); taken = lane.fill(timers->now())) {
        for (const auto& gesture : taken) {
          EXPECT_EQ(gesture.cid, cid(1));
          EXPECT_EQ(gesture.peer, beto);
          ++seen.asks;
          lacks(gesture);
        }
      }
      for (const auto& line : log.lines()) seen.lines += named(line) ? 1 : 0;
      timers->advance(1s);
    }
    return seen;
  }

  p2p::PeerId beto = p2p::PeerId::random();
};

// A link that comes every second is one return: the download is asked of him then and twice
// again 5 s apart, and parked again; the lines stay a handful. Links 10 s or more apart are
// returns each (three asks each), and their lines stay within his return's budget.
TEST_F(HolderLinkTest, AHolderWhoseLinkComesEverySecondIsAskedAsForOneReturn) {
  const Seen seen = link_comes_and_goes(1s, 120s);
  EXPECT_EQ(seen.connections, 120);
  EXPECT_EQ(seen.asks, 3);
  EXPECT_LE(seen.lines, 12u);
}

TEST_F(HolderLinkTest, ReturnsTenSecondsApartAreAskedEachAndTheirLinesStayWithinHisBudget) {
  const Seen seen = link_comes_and_goes(11s, 54 * 11s);
  EXPECT_EQ(seen.connections, 54);
  EXPECT_EQ(seen.asks, 3 * 54);
  EXPECT_EQ(seen.lines, static_cast<std::size_t>(kReturnLines)) << "in one window of his budget";
}

}  // namespace
}  // namespace corvetail::app::downloads
