// Which chunks the background lane asks for, and how many at once.
#include <gtest/gtest.h>

#include "app/downloads/background/chunk_plan.hpp"

namespace corvetail::app::downloads {
namespace {

// Offsets below are multiples of the real chunk size, so k * kSize is the first byte of chunk k.
constexpr std::uint64_t kSize = kChunkSize;

// Each entry of done stands for one chunk, non-zero when it is already held. The total is 100
// bytes short of whole chunks, so the last chunk is a partial one: three entries give 3 * kSize -
// 100. The cursor is stored as given and not worked out from the bitmap, and done must not be
// empty, because the unsigned size would wrap.
DownloadJob job_of(std::vector<std::uint8_t> done, std::uint64_t cursor, std::size_t sources = 1) {
  DownloadJob job;
  job.cid = std::string(64, 'a');
  job.chunk_bitmap = std::move(done);
  job.total_size = job.chunk_bitmap.size() * kSize - 100;
  job.first_missing = cursor;
  for (std::size_t i = 0; i < sources; ++i) job.sources.push_back(p2p::PeerId::random());
  return job;
}

std::vector<std::uint64_t> listed(const std::deque<std::uint64_t>& chunks) { return {chunks.begin(), chunks.end()}; }

TEST(PendingChunks, WantedRangesFirstThenRoundFromTheCursor) {
  // Chunks 0, 2 and 4 are missing. Starting at cursor 4 and wrapping round gives 4, 0, 2.
  const auto job = job_of({0, 1, 0, 1, 0}, 4);
  EXPECT_EQ(listed(pending_chunks(job, std::nullopt, kSize)), (std::vector<std::uint64_t>{4, 0, 2}));
  // The range lies wholly inside chunk 2, which moves to the front and is not listed a second time
  // in the round.
  const std::vector<ByteRange> chunk2{{2 * kSize + 10, 2 * kSize + 20}};
  EXPECT_EQ(listed(pending_chunks(job, chunk2, kSize)), (std::vector<std::uint64_t>{2, 4, 0}));
  // Of the chunks this range touches, 3 is done and 4 already leads the round, and the part beyond
  // the fifth chunk adds nothing.
  const std::vector<ByteRange> past_end{{3 * kSize, 40 * kSize}};
  EXPECT_EQ(listed(pending_chunks(job, past_end, kSize)), (std::vector<std::uint64_t>{4, 0, 2}));
}

TEST(PendingChunks, AHeadStartAsksOnlyForItsStart) {
  const auto job = job_of({1, 0, 0, 0, 0}, 0);
  const std::vector<ByteRange> chunk3{{3 * kSize, 3 * kSize + 5}};
  const HeadStartEntry pending{head_start::Pending{}, {}, false, false};
  // Ranges exclude their end: the second one ends one byte into chunk 2, so it needs chunks 1 and
  // 2.
  const HeadStartEntry ready{head_start::Ready{{{0, 10}, {kSize + 1, 2 * kSize + 1}}, true}, {}, false, false};
  const HeadStartEntry failed{head_start::Failed{"no montable"}, {}, false, false};
  struct Case {
    std::optional<HeadStartEntry> entry;
    std::optional<std::vector<ByteRange>> wanted;
    std::vector<std::uint64_t> chunks;
  };
  // While the entry is pending the wanted ranges decide; once it is ready its own ranges do, and
  // chunk 3 is no longer asked for. Pending with nothing wanted gives an empty list here because
  // chunk 0 is already done.
  const std::vector<Case> cases{
      {std::nullopt, chunk3, {}},  // withdrawn, though chunks are missing
      {failed, chunk3, {}},
      {pending, std::nullopt, {}},
      {pending, chunk3, {3}},
      {ready, chunk3, {1, 2}},  // chunk 0 is done
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(listed(head_start_pending_chunks(job, cases[i].wanted, cases[i].entry, kSize)), cases[i].chunks) << i;
  }
  // Nothing on disk and nothing wanted yet: the file's beginning, from which the start is worked out.
  EXPECT_EQ(listed(head_start_pending_chunks(job_of({0, 0, 0, 0, 0}, 0), std::nullopt, pending, kSize)),
            std::vector<std::uint64_t>{0});
}

TEST(PendingChunks, CoveringRanges) {
  struct Case {
    std::vector<ByteRange> ranges;
    std::uint64_t count;
    std::vector<std::uint64_t> chunks;
  };
  // Two bytes around a boundary need both chunks. Chunks at or past the count are dropped, so 3 to
  // 9 of four leaves only 3. The result follows the order of the ranges and is not sorted, hence 3
  // before 0. An empty range covers nothing.
  const std::vector<Case> cases{
      {{{0, 1}}, 4, {0}},
      {{{kSize - 1, kSize + 1}}, 4, {0, 1}},
      {{{5 * kSize, 6 * kSize}}, 4, {}},
      {{{3 * kSize, 9 * kSize}, {0, 10}}, 4, {3, 0}},
      {{{10, 10}}, 4, {}},
      {{{0, 1}}, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunks_covering_ranges(c.ranges, c.count, kSize), c.chunks);
}

TEST(ChunkPlan, WindowPerDownloadAndLaneBudget) {
  // Eight requests per source, held between 8 and 32: no source still gives 8, and nine sources
  // give 32 instead of 72.
  for (const auto& [sources, window] : std::vector<std::pair<std::size_t, std::uint64_t>>{
           {0, 8}, {1, 8}, {2, 16}, {3, 24}, {4, 32}, {9, 32}}) {
    EXPECT_EQ(download_window(sources), window) << sources;
  }
  // The budget is what is left of 16. With 20 in flight it must stop at 0, as an unsigned
  // subtraction would wrap to a huge number.
  for (const auto& [in_flight, budget] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 16}, {12, 4}, {16, 0}, {20, 0}}) {
    EXPECT_EQ(lane_budget(in_flight), budget) << in_flight;
  }
  // Chunk 2 starts at 2 * kSize and has the last 7 bytes; chunk 3 would start past the end and has
  // length 0.
  EXPECT_EQ(chunk_length(2, 2 * kSize + 7, kSize), 7u);
  EXPECT_EQ(chunk_length(3, 2 * kSize + 7, kSize), 0u);
}

struct OpenFixture : ::testing::Test {
  // The limits lie far above the few requests opened here, so what stops a call is its maximum,
  // its queue or its lack of sources, not the ledger.
  LedgerTuning wide() {
    LedgerTuning tuning;
    tuning.initial_window = 32;
    tuning.max_window = 32;
    tuning.slow_start = false;
    tuning.max_in_flight = 64;
    return tuning;
  }
  // Declared before the ledger, which is built from it: members are initialised in the order of
  // their declaration.
  p2p::Instant now{};
  ChunkLedger ledger{now, wide()};
};

TEST_F(OpenFixture, OpensUpToTheMaximumAndLeavesTheRestQueued) {
  auto job = job_of({0, 0, 0, 0, 0}, 0);
  std::deque<std::uint64_t> wanted{0, 1, 2, 3, 4};
  const auto opened = open_background_chunk_requests(job, wanted, 2, kSize, ledger, now);
  ASSERT_EQ(opened.opened.size(), 2u);
  EXPECT_EQ(opened.opened[0].chunk, 0u);
  EXPECT_EQ(opened.opened[0].request.source, job.sources[0]);
  EXPECT_EQ(listed(wanted), (std::vector<std::uint64_t>{2, 3, 4}));
  // Reaching the maximum does not count as blocked, even with three chunks still queued.
  EXPECT_FALSE(opened.blocked);
  EXPECT_EQ(ledger.ledger_count_in_flight(kLaneBackground), 2u);
  EXPECT_EQ(ledger.ledger_request_length(opened.opened[1].request.request_id), kSize);
}

TEST_F(OpenFixture, ChunksInFlightAreSkippedAndTheLastChunkAsksTheRemainder) {
  auto job = job_of({0, 0, 0}, 0);
  std::deque<std::uint64_t> first{0, 1};
  // The bitmap does not change, so only the shared ledger can tell the second call that chunks 0
  // and 1 are already on their way.
  ASSERT_EQ(open_background_chunk_requests(job, first, 2, kSize, ledger, now).opened.size(), 2u);
  std::deque<std::uint64_t> again{0, 1, 2};
  const auto opened = open_background_chunk_requests(job, again, 5, kSize, ledger, now);
  ASSERT_EQ(opened.opened.size(), 1u);
  EXPECT_EQ(opened.opened[0].chunk, 2u);
  EXPECT_EQ(ledger.ledger_request_length(opened.opened[0].request.request_id), kSize - 100);
  // Skipped chunks leave the queue as well as the opened one.
  EXPECT_TRUE(again.empty());
}

TEST_F(OpenFixture, NothingWithoutSourcesOrRoom) {
  auto job = job_of({0, 0}, 0, 0);
  std::deque<std::uint64_t> wanted{0, 1};
  EXPECT_TRUE(open_background_chunk_requests(job, wanted, 4, kSize, ledger, now).opened.empty());
  auto with_source = job_of({0, 0}, 0);
  EXPECT_TRUE(open_background_chunk_requests(with_source, wanted, 0, kSize, ledger, now).opened.empty());
  // Neither a job without sources nor a maximum of 0 takes chunks off the queue, so a later call
  // can still ask for them.
  EXPECT_EQ(wanted.size(), 2u);
}

}  // namespace
}  // namespace corvetail::app::downloads
