// The seek command's gate in front of the real seek router, on the hand-driven clock: seeks in
// the same 2 MiB block within 600 s are skipped, seeks the player made less than 1.5 s before
// are coalesced by the router, the others routed and remembered.
#include "app/state/media/seek_gate.hpp"

#include <gtest/gtest.h>

#include "app/downloads/node_lanes.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

/// The node's lanes over fresh records: the seek router is theirs.
struct SeekGateLanes {
  downloads::LaneRecords records;
  downloads::NodeLanes lanes{records, [] { return std::filesystem::path(); },
                             std::make_shared<p2p::ManualTimerSource>()};
};

TEST(SeekGateTest, SkipsTheSameBlockCoalescesThePlayersRecentSeekAndRoutesTheRest) {
  const std::string cid(64, 'a');
  SeekGateLanes node;
  auto& lanes = node.lanes;
  SeekGate gate;
  const p2p::Instant t0{};
  struct Step {
    const char* name;
    p2p::Duration at;
    std::uint64_t offset;
    SeekGateResult expected;
  };
  const Step steps[] = {
      {"the first seek", 0s, 0x000000, seek_gate::Routed{0}},
      {"the same 2 MiB block", 1s, 0x1FFFFF, seek_gate::Skipped{}},
      {"the next block", 2s, 0x200000, seek_gate::Routed{0x000000}},
      {"the first block again after 600 s", 602s, 0x000010, seek_gate::Routed{0x200000}},
  };
  for (const auto& step : steps) EXPECT_EQ(gate.gate(cid, step.offset, t0 + step.at, lanes), step.expected) << step.name;

  // The player sought this object 1 s ago: the command's seek is coalesced and not recorded.
  const std::string other(64, 'b');
  node.records.seek_router->route_seek(other, 5'000'000, t0 + 1000s);
  EXPECT_EQ(gate.gate(other, 9'000'000, t0 + 1001s, lanes), (SeekGateResult{seek_gate::Coalesced{5'000'000, 1s}}));
  EXPECT_EQ(gate.gate(other, 9'000'000, t0 + 1003s, lanes), (SeekGateResult{seek_gate::Routed{0}}))
      << "2 s after the player's seek it goes through";
}

TEST(SeekGateTest, PastTwoHundredFiftySixEntriesTheOldOnesGo) {
  SeekGateLanes node;
  auto& lanes = node.lanes;
  SeekGate gate;
  const p2p::Instant t0{};
  for (int i = 0; i < 200; ++i) gate.gate(std::to_string(i), 0, t0, lanes);
  for (int i = 200; i < 257; ++i) gate.gate(std::to_string(i), 0, t0 + 700s, lanes);
  EXPECT_EQ(gate.size(), 57u);
}

}  // namespace
}  // namespace corvetail::app
