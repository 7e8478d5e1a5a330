// The hash repair's plan, one failed hash at a time: whom it suspects, which chunks it fetches
// again, when a file is proof enough to mark its sender, and when it starts over.
#include "app/downloads/completion/hash_repair.hpp"

#include <gtest/gtest.h>

namespace corvetail::app::downloads {
namespace {

// Random ids differ from run to run, so no row can lean on how two ids compare; the tie row is
// settled by chunk position.
const p2p::PeerId a = p2p::PeerId::random();
const p2p::PeerId b = p2p::PeerId::random();
const p2p::PeerId c = p2p::PeerId::random();
const ChunkOrigin unknown = std::nullopt;

TEST(HashRepairPlan, OneSenderAtATimeMostChunksFirstThenStartOver) {
  struct Case {
    const char* name;
    HashRepair before;
    std::vector<p2p::PeerId> sources;
    // Holds the peer to mark, then the chunk indexes to fetch again; both empty means the download
    // starts over.
    RepairStep step;
    ChunkOrigin suspect;  // of the round that follows, when one does
  };
  // Each `before` lists the sender of every chunk by index, whether a round was running, its
  // suspect, and those suspected so far. In the second row a sent chunks 0, 2 and 4 against b's 1
  // and 3, so a's three are refetched.
  const std::vector<Case> cases{
      {"a file wholly one peer's marks it", {{a, a, a}, false, {}, {}}, {a, b}, {a, {}}, {}},
      {"the sender of most chunks goes first", {{a, b, a, b, a}, false, {}, {}}, {a, b}, {{}, {0, 2, 4}}, a},
      {"a tie goes to the sender of the first chunk", {{b, a, a, b}, false, {}, {}}, {a, b}, {{}, {0, 3}}, b},
      {"a failed round clears its suspect; the next follows",
       {{b, c, b, c, b}, true, a, {a}}, {a, b, c}, {{}, {0, 2, 4}}, b},
      {"the honest one suspected first leaves the file wholly the other's", {{b, b, b}, true, a, {a}}, {a, b}, {b, {}}, {}},
      {"each sender once, then the download starts over", {{a, b, a}, true, b, {a, b}}, {a, b}, {}, {}},
      {"a peer no other source can stand in for is not suspected", {{a, a, unknown}, false, {}, {}}, {a}, {{}, {2}},
       unknown},
      {"without a source the download starts over", {{a, unknown}, false, {}, {}}, {}, {}, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The plan updates the repair in place, so each row works on a copy.
    auto repair = row.before;
    EXPECT_EQ(plan_repair_round(repair, row.sources), row.step);
    EXPECT_EQ(repair.round_running, !row.step.refetch.empty());
    if (repair.round_running) {
      EXPECT_EQ(repair.suspect, row.suspect);
      // An unknown sender is recorded too, as nullopt.
      EXPECT_EQ(repair.suspected.back(), row.suspect);
    }
  }
}

TEST(HashRepairPlan, TheWritersSendersGoOverThoseOfEarlierRounds) {
  const HashRepair earlier{{a, a, a}, true, a, {a}};
  // Chunk 1 takes b from the writer; 0 and 2 fall back to a.
  EXPECT_EQ(merge_chunk_origins({unknown, b, unknown}, earlier), (ChunkOrigins{a, b, a}));
  // Two chunks against three: the earlier origins are dropped whole.
  EXPECT_EQ(merge_chunk_origins({unknown, b}, earlier), (ChunkOrigins{unknown, b})) << "another file";
  EXPECT_EQ(merge_chunk_origins({unknown, b}, std::nullopt), (ChunkOrigins{unknown, b}));
}

}  // namespace
}  // namespace corvetail::app::downloads
