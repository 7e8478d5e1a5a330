// Applying chunk outcomes to a download with a real part writer: what is written, what is
// dropped and logged, and how a source's failures add up to its removal or to a rescue.
#include "app/downloads/transfer/chunk_reply.hpp"

#include <gtest/gtest.h>

#include "app/downloads/transfer/source_failures.hpp"
#include "tests/app/downloads/part_writer/part_writer_fixture.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "core/history/history_settings.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
using testing::within_ten_seconds;

constexpr std::uint64_t kReplyTotal = 5'000'000;  // chunks of 2,097,152, 2,097,152 and 805,696 bytes
const std::string kReplyCid = std::string(64, 'e');

class ChunkReplyTest : public ::testing::Test {
 protected:
  ChunkReplyTest() {
    job = testing::job_over_part_file(writers, folder.path(), kReplyCid, {}, kReplyTotal, false);
    job.sources = {a, b};
    job.confirmed = confirmed;
    job.doubts = doubts;
    job.answers = answers;
  }
  bool apply(std::uint64_t index, const p2p::PeerId& source, ChunkOutcome outcome) {
    return apply_chunk_reply(job, index, source, std::move(outcome), kChunkSize, parts());
  }
  ChunkReplyParts parts() { return ChunkReplyParts{ledger, *range_buffer, emit, kLaneBackground, timers->now()}; }
  static ChunkOutcome bytes(std::size_t n) { return chunk_outcome::Data{Bytes(n, 0x42)}; }
  static ChunkOutcome failed(std::string text) { return chunk_outcome::Failed{std::move(text)}; }

  corvetail::testing::TempFolder folder;
  testing::TestPartWriters part_writers;
  std::shared_ptr<PartWriterRegistry>& writers = part_writers.registry;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<ConfirmedSources> confirmed = std::make_shared<ConfirmedSources>(timers);
  std::shared_ptr<ObjectDoubts> doubts = std::make_shared<ObjectDoubts>(timers);
  std::shared_ptr<LetheAnswers> answers = std::make_shared<LetheAnswers>();
  ChunkLedger ledger{p2p::Instant{}};
  std::shared_ptr<RangeBuffer> range_buffer = std::make_shared<RangeBuffer>(timers);
  std::vector<std::string> progress;
  EmitEvent emit = [this](std::string_view, const std::string& payload) { progress.push_back(payload); };
  p2p::PeerId a = p2p::PeerId::random();
  p2p::PeerId b = p2p::PeerId::random();
  DownloadJob job;
};

TEST_F(ChunkReplyTest, OnlyTheChunksOwnLengthIsWritten) {
  p2p::testing::LogCapture log;
  struct Case {
    std::uint64_t index;
    std::size_t length;
    bool written;
    std::string line;  // "" when written
  };
  const std::vector<Case> cases{
      {2, 2'097'152, false, "Chunk 2 de eeeeeeeeeeeeeeee: 2097152 bytes de " + a.to_base58() + ", se esperaban 805696"},
      {3, 1000, false, "Chunk 3 de eeeeeeeeeeeeeeee: 1000 bytes de " + a.to_base58() + ", se esperaban 0"},
      {2, 805'696, true, ""},
      {2, 805'696, false, "[MEDIA-SWARM] eeeeeeeeeeeeeeee trozo 2 tardío sin uso (ya en disco)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(apply(row.index, a, bytes(row.length)), row.written);
    if (!row.line.empty()) {
      EXPECT_EQ(log.lines_with(row.line).size(), 1u);
    }
  }
  EXPECT_EQ(job.chunk_bitmap, (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(job.peer_bytes, 805'696u) << "the late duplicate added nothing";
  EXPECT_FALSE(job.failure_counts.contains(a)) << "a right-sized reply ends the failure run";
  EXPECT_EQ(confirmed->confirmed_sources_for(kReplyCid), (std::vector<ConfirmedSource>{{a, false}}));
  ASSERT_TRUE(within_ten_seconds([&] { return job.writer.writer().state.written_generation == 1; }));
}

// A source that says it cannot serve the object leaves the download for good; other failures
// are counted (the capitalised "Not Found" is one of those).
TEST_F(ChunkReplyTest, RefusalsDropTheSourceAndOtherFailuresCount) {
  for (const auto& [text, refused] : std::vector<std::pair<std::string, bool>>{
           {"v2 not found on this node", true}, {"UnsupportedProtocols", true}, {"unsupported request", true},
           {"Not Found", false}, {"timeout", false}}) {
    SCOPED_TRACE(text);
    job.sources = {a, b};
    job.refused.clear();
    job.failure_counts.clear();
    job.last_counted_failure.clear();
    EXPECT_FALSE(apply(0, a, failed(text)));
    EXPECT_EQ(job.refused.contains(a), refused);
    const std::vector<p2p::PeerId> left = refused ? std::vector<p2p::PeerId>{b} : std::vector<p2p::PeerId>{a, b};
    EXPECT_EQ(job.sources, left);
    EXPECT_EQ(job.failure_counts.contains(a), !refused);
  }
  job.sources = {a};
  EXPECT_FALSE(apply(0, a, failed("not found")));
  EXPECT_EQ(job.rescue_mark.kind, RescueMark::Kind::SourcesLost);
}

TEST_F(ChunkReplyTest, NoOutcomeOnlyLogs) {
  p2p::testing::LogCapture log;
  EXPECT_FALSE(apply(1, a, chunk_outcome::NoOutcome{}));
  EXPECT_EQ(job.sources, (std::vector<p2p::PeerId>{a, b}));
  EXPECT_TRUE(job.failure_counts.empty());
  EXPECT_EQ(log.lines_with("Chunk 1 de eeeeeeeeeeeeeeee: sin desenlace de red de " + a.to_base58() +
                           " en 75 s — se deja de esperar")
                .size(),
            1u);
}

// Bytes from a source are its answer, even of the wrong length: on a thin link a Lethe node's
// heartbeats wait behind the chunks it sends, and the connection supervisor, which reads these
// answers, must not close it as a zombie meanwhile. A failure or no outcome is no answer.
TEST_F(ChunkReplyTest, BytesFromASourceCountAsItsAnswer) {
  struct Case {
    const char* what;
    ChunkOutcome outcome;
    bool answered;
  };
  std::vector<Case> cases;
  cases.push_back({"the chunk", bytes(805'696), true});
  cases.push_back({"a chunk of the wrong length", bytes(1000), true});
  cases.push_back({"a failure", failed("Timeout"), false});
  cases.push_back({"no outcome", chunk_outcome::NoOutcome{}, false});
  for (auto& row : cases) {
    SCOPED_TRACE(row.what);
    const auto source = p2p::PeerId::random();
    timers->advance(1min);
    (void)apply(2, source, std::move(row.outcome));
    EXPECT_EQ(answers->answered_within(source, 1s, timers->now()), row.answered);
  }
}

TEST_F(ChunkReplyTest, CountedFailuresLessThanASecondApartCountOnce) {
  note_source_failure(job, a, true, timers->now());
  timers->advance(400ms);
  note_source_failure(job, a, true, timers->now());
  EXPECT_EQ(job.failure_counts[a], 1u);
  timers->advance(600ms);
  note_source_failure(job, a, true, timers->now());
  EXPECT_EQ(job.failure_counts[a], 2u);
}

// Replies of the wrong length contradict the size the source announced: it is not taken back
// (a rescue leaves the refused out), and the download's size counts a failure in the doubts.
TEST_F(ChunkReplyTest, FiveWrongLengthsRemoveEvenTheOnlySourceForGood) {
  job.sources = {a};
  for (int i = 0; i < 5; ++i) note_source_failure(job, a, false, timers->now());
  EXPECT_TRUE(job.sources.empty());
  EXPECT_TRUE(job.refused.contains(a));
  EXPECT_EQ(job.rescue_mark.kind, RescueMark::Kind::SourcesLost);
  EXPECT_EQ(doubts->size_failures(kReplyCid), (std::map<std::uint64_t, std::uint32_t>{{kReplyTotal, 1}}));
}

TEST_F(ChunkReplyTest, TheOnlySourceFailingFiveTimesStaysAndAsksForARescue) {
  p2p::testing::LogCapture log;
  job.sources = {a};
  const auto fail_five_times = [&] {
    for (int i = 0; i < 5; ++i) {
      timers->advance(1s);
      note_source_failure(job, a, true, timers->now());
    }
  };
  fail_five_times();
  EXPECT_EQ(job.sources, std::vector<p2p::PeerId>{a});
  EXPECT_EQ(job.failure_counts[a], 0u);
  EXPECT_EQ(job.rescue_mark, (RescueMark{RescueMark::Kind::FailingSource, a}));
  job.rescue_mark = RescueMark{RescueMark::Kind::MuteSource, b};
  fail_five_times();
  EXPECT_EQ(job.sources, std::vector<p2p::PeerId>{a});
  EXPECT_EQ(job.rescue_mark, (RescueMark{RescueMark::Kind::MuteSource, b})) << "a mark already set stays";
  EXPECT_EQ(log.lines_with(a.to_base58() + " se conserva como fuente de eeeeeeeeeeeeeeee: es la única (5 fallos seguidos)")
                .size(),
            2u);
  job.sources = {a, b};
  for (int i = 0; i < 5; ++i) note_source_failure(job, a, false, timers->now());
  EXPECT_EQ(job.sources, std::vector<p2p::PeerId>{b});
  EXPECT_EQ(log.lines_with("Removing peer " + a.to_base58() + " after 5 failures").size(), 1u);
}

// The ledger's note of the reply is taken with the chunk; a reply past its due time is logged.
TEST_F(ChunkReplyTest, ALateReplyIsLoggedAsUsed) {
  p2p::testing::LogCapture log;
  for (std::uint64_t index : {0, 1}) {
    const auto opened = std::get<Opened>(ledger.ledger_open_request(
        {a}, ChunkRequestSpec{kReplyCid, index, index * kChunkSize, kChunkSize, kLaneBackground, kUrgencyBackground, false,
                              false},
        timers->now()));
    ledger.ledger_mark_sent(opened.request_id, a, kReplyCid, index * kChunkSize, kChunkSize, timers->now());
    if (index == 1) timers->advance(60s);
    ledger.ledger_on_reply(opened.request_id, kChunkSize, timers->now(), true);
    EXPECT_TRUE(apply(index, a, bytes(kChunkSize)));
  }
  const auto used = log.lines_with("tardío aprovechado de " + core::peer_short(a));
  ASSERT_EQ(used.size(), 1u);
  EXPECT_NE(used[0].find("trozo 1"), std::string::npos);
  EXPECT_EQ(ledger.ledger_chunks_in_flight(kReplyCid, timers->now()), std::set<std::uint64_t>{});
}

}  // namespace
}  // namespace corvetail::app::downloads
