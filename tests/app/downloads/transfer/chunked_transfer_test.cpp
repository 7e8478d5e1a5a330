// The preparation of a chunked download against scripted peers: which answer settles the
// object, the error texts the lanes act on, the fresh ".part" and ".partmeta", and the resume
// from a side record left on disk.
#include "app/downloads/preparation/chunked_transfer.hpp"

#include <gtest/gtest.h>

#include "app/downloads/preparation/size_choice.hpp"

#include <chrono>
#include <thread>

#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "tests/app/downloads/part_files_fixture.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
using testing::Silence;

// Whole preparations run from a DownloadRequest to a DownloadJob or an error, with META answers
// scripted for each peer and real files in the fixture's folder. Timers follow the scripted clock
// while disk work takes real time, so a test either advances the clock or polls with finish. Side
// records, the message store and the doubts about peers and sizes are set up beforehand and steer
// which size, sources and chunks the job starts with. A job keeps its part writer alive, so a test
// that prepares the same object again drops the earlier job first.
constexpr std::uint64_t kMiB = 1024 * 1024;
const std::string kTransferCid = std::string(63, 'a') + "1";

class PreparationTest : public testing::TransferFixture {
 protected:
  // The emit callback captures the fixture and records each event in order, so the fixture must
  // outlive every preparation made from this request. `first` is the peer to ask before the others
  // and need not be among swarm_peers.
  DownloadRequest request(std::optional<p2p::PeerId> first = std::nullopt, bool head_only = false) {
    DownloadRequest asked{kTransferCid, own, first, folder.path(), state, {}, head_only, true, nullptr, writers};
    asked.emit = [this](std::string_view event, const std::string& payload) { events.emplace_back(event, payload); };
    return asked;
  }
  using Prepared = testing::Driven<Result<DownloadJob>>;
  Prepared prepare(DownloadRequest asked) { return Prepared(p2p::boxed(run_chunked_transfer(std::move(asked)))); }

  /// Runs until the preparation ends, letting the blocking pool work meanwhile.
  void finish(Prepared& prepared) {
    // The sleep gives the blocking pool real time, which moving the scripted clock would not. 500
    // turns of 2 ms bound the wait to about a second of sleeping before the assertion reports it.
    for (int turn = 0; turn < 500 && !prepared.output; ++turn) {
      run(prepared);
      if (!prepared.output) std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(prepared.output) << "the preparation did not end";
  }
  /// Drops the job and waits for its part writer to end, so that the next preparation of the
  /// object does not join it.
  void drop(Prepared& prepared) {
    // The reset has to come before the loop: the job owns the writer's handle, and while it lives
    // the writer stays registered and the wait of about 5 s would run out.
    prepared.output.reset();
    for (int turn = 0; turn < 2500 && part_writer_registered(*writers, part()); ++turn) std::this_thread::sleep_for(2ms);
    ASSERT_FALSE(part_writer_registered(*writers, part())) << "the part writer did not end";
  }
  std::vector<std::string> events_named(std::string_view name) const {
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : events) {
      if (event == name) payloads.push_back(payload);
    }
    return payloads;
  }
  std::filesystem::path part() const { return core::part_file_path(folder.path(), kTransferCid); }
  std::filesystem::path meta() const { return partmeta_path(folder.path(), kTransferCid); }
  // The record is written as given, malformed text included. The nine bytes in the ".part" let a
  // test tell a file that was kept or extended from one made anew.
  void leave_partial(const std::string& record) {
    std::filesystem::create_directories(folder / "media");
    testing::write_text(meta(), record);
    testing::write_text(part(), "old bytes");
  }

  testing::TestPartWriters part_writers;
  // A reference into part_writers, which therefore has to be declared before it.
  std::shared_ptr<PartWriterRegistry>& writers = part_writers.registry;
  std::vector<std::pair<std::string, std::string>> events;
};

// Four peers answer one size, a fifth, asked first, another. The message's size wins when it
// gives one, even for the one peer against four; without one the four win. A sealed object is
// its plaintext, which the message sizes, and the 16-byte tag.
TEST_F(PreparationTest, TheMessagesSizeWinsElseTheMajority) {
  // This peer is handed over only as the one to ask first and never joins swarm_peers, so its
  // answer counts without the swarm naming it.
  const auto odd = p2p::PeerId::random();
  std::vector<p2p::PeerId> serving;
  for (int i = 0; i < 4; ++i) serving.push_back(p2p::PeerId::random());
  struct Message {
    const char* name;
    std::string insert;  // empty: no message names the object
  };
  // In the sealed row the message gives 40 MiB - 16 and a media_key, so adding the tag yields 40
  // MiB again, the size the odd peer announces. The row without a message must come first, before
  // anything is inserted in the store.
  const Message messages[] = {
      {"no message", ""},
      {"a plain object's message", "INSERT INTO messages (id, group_id, media_cid, media_size) VALUES ('m', 'g', '" +
                                       kTransferCid + "', " + std::to_string(40 * kMiB) + ")"},
      {"a sealed object's message",
       "INSERT INTO messages (id, group_id, media_cid, media_size, media_key) VALUES ('m', 'g', '" + kTransferCid + "', " +
           std::to_string(40 * kMiB - 16) + ", 'key')"},
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message.name);
    const bool message_gives_size = !message.insert.empty();
    std::error_code ignored;
    // Without this the side record of the previous row would be resumed, and the sizes announced
    // in this one would not be what settles the object.
    std::filesystem::remove_all(folder / "media", ignored);
    if (message_gives_size) {
      open_store();
      // The rows insert under the same id, so the earlier message has to go before the next one is
      // stored.
      sql("DELETE FROM messages");
      sql(message.insert);
    }
    meta_scripts[odd] = core::MediaV2Meta{40 * kMiB, "video/mp4", false};
    for (const auto& peer : serving) meta_scripts[peer] = core::MediaV2Meta{50 * kMiB, "video/mp4", false};
    swarm_peers = serving;
    auto prepared = prepare(request(odd));
    finish(prepared);
    ASSERT_TRUE(*prepared.output) << prepared.output->error().message;
    auto& job = **prepared.output;
    if (message_gives_size) {
      EXPECT_EQ(job.total_size, 40 * kMiB);
      EXPECT_EQ(job.sources, std::vector<p2p::PeerId>{odd});
      for (const auto& peer : serving) EXPECT_TRUE(job.refused.contains(peer));
    } else {
      EXPECT_EQ(job.total_size, 50 * kMiB);
      EXPECT_EQ(job.sources, serving);
      EXPECT_TRUE(job.refused.contains(odd));
    }
    // Both possible sizes are whole multiples of the 2 MiB chunk, so plain division gives the
    // count: 20 chunks for 40 MiB, 25 for 50 MiB.
    EXPECT_EQ(job.chunk_bitmap, std::vector<std::uint8_t>(job.total_size / kChunkSize, 0));
    auto record = read_partial_meta(std::string_view(testing::run_shell("cat " + testing::quoted(meta())).output));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->total_size, job.total_size);
    EXPECT_EQ(record->chunk_size, kChunkSize);
    const auto [length, blocks] = testing::stat_length_and_blocks(part());
    EXPECT_EQ(length, job.total_size);
    // stat counts blocks of 512 bytes. The file has its full length of 40 or 50 MiB while less
    // than 1 MiB is really allocated.
    EXPECT_LT(blocks * 512, kMiB) << "the pre-allocated .part is not sparse";
    ASSERT_EQ(events_named("media-progress").size(), 1u);
    EXPECT_NE(events_named("media-progress")[0].find("\"bytes_received\":0"), std::string::npos);
    events.clear();
    drop(prepared);
  }
}

// Each criterion speaks only when the one before it ties. With answers 50, 50, 40 and one failure
// of 50, 40 wins despite having one vote and despite 50 being on disk. Once 40 has failed as
// often, failures no longer separate them and the two votes for 50 decide.
TEST(SizeChoice, FailuresThenVotesThenTheChunksOnDiskThenTheSmaller) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> answered;
    std::map<std::uint64_t, std::uint32_t> failures;
    std::optional<std::uint64_t> on_disk;
    std::uint64_t chosen;
  };
  const std::vector<Case> cases{
      {"the majority", {50, 40, 50}, {}, std::nullopt, 50},
      {"one against one: the smaller", {80, 40}, {}, std::nullopt, 40},
      {"one against one: the size on disk", {40, 80}, {}, 80, 80},
      {"a size that failed loses to fewer votes", {50, 50, 40}, {{50, 1}}, 50, 40},
      {"as many failures: the votes again", {50, 50, 40}, {{50, 1}, {40, 1}}, std::nullopt, 50},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<p2p::PeerId, MetaAnswer>> positives;
    for (const auto size : row.answered) positives.emplace_back(p2p::PeerId::random(), MetaAnswer{size, "video/mp4", false});
    EXPECT_EQ(choose_answered_size(positives, row.failures, row.on_disk), row.chosen);
  }
}

// The marked peer is offered both ways, as the one to ask first and as a swarm peer, and the mark
// must hold against both. Both peers announce the same size, so only the mark can separate them.
TEST_F(PreparationTest, APeerTheDoubtsKeepOutIsNotAskedAndNoSource) {
  const auto marked = p2p::PeerId::random(), honest = p2p::PeerId::random();
  state.downloads->doubts->mark_peer(kTransferCid, marked, "todo el archivo era suyo y no casa con su hash");
  for (const auto& peer : {marked, honest}) meta_scripts[peer] = core::MediaV2Meta{30 * kMiB, "video/mp4", false};
  swarm_peers = {marked, honest};
  auto prepared = prepare(request(marked));
  finish(prepared);
  ASSERT_TRUE(*prepared.output) << prepared.output->error().message;
  EXPECT_EQ(meta_asked, std::vector<p2p::PeerId>{honest});
  EXPECT_EQ((*prepared.output)->sources, std::vector<p2p::PeerId>{honest});
  EXPECT_TRUE((*prepared.output)->refused.contains(marked)) << "the lanes take no source among the refused";
}

// A side record of 20,000,000 bytes (chunks 0 and 2 held) whose size a peer answering 30 MiB
// disputes, or the message contradicts.
TEST_F(PreparationTest, AResumeGoesOnOnlyAtASizeThatStillStands) {
  const auto liar = p2p::PeerId::random(), honest = p2p::PeerId::random();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint64_t size;
  };
  // The tie goes first because the failure noted and the message stored by later rows are not
  // undone between rows. In it each size has one announcer, and the chunks already on disk tip the
  // choice to 20,000,000.
  const std::vector<Case> cases{
      {"a tie keeps the chunks on disk", [] {}, 20'000'000},
      {"the size that failed loses", [&] { state.downloads->doubts->note_size_failed(kTransferCid, 20'000'000); }, 30 * kMiB},
      {"the message's size wins", [&] {
         open_store();
         sql("INSERT INTO messages (id, group_id, media_cid, media_size) VALUES ('m', 'g', '" + kTransferCid + "', " +
             std::to_string(30 * kMiB) + ")");
       }, 30 * kMiB},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    leave_partial(R"({"total_size":20000000,"mime_type":"video/mp4","bytes_received":4194304,"bitmap_hex":"a0","chunk_size":2097152})");
    meta_scripts[liar] = core::MediaV2Meta{20'000'000, "video/mp4", false};
    meta_scripts[honest] = core::MediaV2Meta{30 * kMiB, "video/mp4", false};
    // Both announcements are noted before the row's own arrangement, so the preparation meets a
    // size on disk that is already in dispute.
    state.downloads->doubts->note_announced_size(kTransferCid, liar, 20'000'000);
    state.downloads->doubts->note_announced_size(kTransferCid, honest, 30 * kMiB);
    row.arrange();
    swarm_peers = {liar, honest};
    auto prepared = prepare(request());
    finish(prepared);
    ASSERT_TRUE(*prepared.output) << prepared.output->error().message;
    auto& job = **prepared.output;
    EXPECT_EQ(job.total_size, row.size);
    const bool resumed = row.size == 20'000'000;
    // The sources follow the size: only the peer that announced the chosen one may serve,
    // whichever of the two it is.
    EXPECT_EQ(job.sources, std::vector<p2p::PeerId>{resumed ? liar : honest});
    const std::vector<std::uint8_t> held_before{1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    // At 20,000,000 bytes there are 10 chunks and the two held ones survive. At 30 MiB there are
    // 15 and none is kept, since the old chunks belonged to an object of another size.
    EXPECT_EQ(job.written, resumed ? held_before : std::vector<std::uint8_t>(15, 0));
    drop(prepared);
    std::filesystem::remove_all(folder / "media");
  }
}

TEST_F(PreparationTest, AnExchangeWithoutAPositiveAnswerNamesWhy) {
  struct Case {
    const char* name;
    std::vector<testing::MetaScript> answers;
    std::string error;
  };
  // One unrelated error among refusals still counts as not found, and so does an announced size of
  // zero. Silence from everybody gives a different text, since nobody denied having the object.
  // The small object has 10,485,759 bytes, one less than 10 MiB, the first size accepted for a
  // chunked transfer.
  const std::vector<Case> cases{
      {"all refuse, one with another error", {std::string("not found"), std::string("v2 not found here"),
                                              std::string("rate limited")}, "ALL_PEERS_NOT_FOUND (tried 3)"},
      {"nothing happens", {Silence{}, Silence{}}, "no peer has file (tried 2): no candidates"},
      {"an empty object", {core::MediaV2Meta{0, "video/mp4", false}}, "ALL_PEERS_NOT_FOUND (tried 1)"},
      {"a small object", {core::MediaV2Meta{10'485'759, "video/mp4", false}},
       "file too small for chunked transfer, use v1"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    swarm_peers.clear();
    for (const auto& answer : row.answers) {
      swarm_peers.push_back(p2p::PeerId::random());
      meta_scripts[swarm_peers.back()] = answer;
    }
    auto prepared = prepare(request());
    // 26 s of scripted time let the silent rows run into their limit; the rows with answers end
    // earlier.
    advance(26s, 500ms, prepared);
    ASSERT_TRUE(prepared.output);
    ASSERT_FALSE(*prepared.output);
    EXPECT_EQ(prepared.output->error().message, row.error);
    // A failed preparation must leave no side record, or the next attempt would find something to
    // resume.
    EXPECT_FALSE(std::filesystem::exists(meta()));
  }
}

// A preparation that asks first a holder just back writes its line within his return's budget
// for 30 s from his return, as the other lines of his return do; one asking a holder who has not
// come back, or came back longer ago, writes each of its lines.
TEST_F(PreparationTest, APreparationAskingAHolderJustBackFirstWritesWithinHisReturnsLines) {
  struct Case {
    const char* name;
    std::optional<p2p::Duration> back_since;
    std::size_t lines;
  };
  // The count has to exceed kReturnLines, otherwise the row under the budget would look the same
  // as the rows that write every line.
  constexpr std::size_t kPreparations = 40;
  const Case cases[] = {
      {"never back", std::nullopt, kPreparations},
      {"back 29 s ago", 29s, static_cast<std::size_t>(kReturnLines)},
      {"back 30 s ago", 30s, kPreparations},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto holder = p2p::PeerId::random();
    swarm_peers = {holder};
    // A refusal ends each preparation with an error and no job, so the next one asks the holder
    // again instead of resuming.
    meta_scripts[holder] = std::string("not found");
    if (row.back_since) {
      // Connected once, then back a minute later.
      ASSERT_TRUE(state.downloads->returns->connected(holder, timers->now()));
      timers->advance(1min);
      ASSERT_TRUE(state.downloads->returns->connected(holder, timers->now()));
      // The clock now stands this far past the second connection, the one that counts as the
      // return. At 29 s the budget still applies; at exactly 30 s it is over.
      timers->advance(*row.back_since);
    }
    // Made anew for each row, so that lines written for the previous holder are not counted.
    const p2p::testing::LogCapture log(spdlog::level::info);
    for (std::size_t n = 0; n < kPreparations; ++n) {
      auto prepared = prepare(request(holder));
      finish(prepared);
      ASSERT_FALSE(*prepared.output);
    }
    EXPECT_EQ(log.lines_with("[MEDIA-SWARM] Trying V2 meta for").size(), row.lines);
  }
}

// The refusal comes a second in: the silent peer's limit then runs out before the idle one.
TEST_F(PreparationTest, ATimeoutAmongRefusalsIsNoProofOfAbsence) {
  swarm_peers = {p2p::PeerId::random(), p2p::PeerId::random()};
  meta_scripts[swarm_peers[0]] = Silence{};
  meta_scripts[swarm_peers[1]] = Silence{};
  auto prepared = prepare(request());
  advance(1s, 500ms, prepared);
  ASSERT_EQ(held_meta.size(), 2u);
  (void)held_meta[1].send(fail("not found"));
  advance(25s, 500ms, prepared);
  ASSERT_TRUE(prepared.output);
  ASSERT_FALSE(*prepared.output);
  // One of the two peers said "not found", yet the text is not ALL_PEERS_NOT_FOUND: the peer that
  // timed out may still have the object.
  EXPECT_EQ(prepared.output->error().message, "no peer has file (tried 2): meta request timed out");
}

// Size alone lets exactly 10 MiB through, so that bound is inclusive. The 1 MiB object is far
// below it and passes only because its answer is marked from_lethe.
TEST_F(PreparationTest, ASmallObjectGoesOnWhenServedFromLetheOrAtTenMebibytes) {
  for (const auto& answer : {core::MediaV2Meta{kMiB, "image/jpeg", true}, core::MediaV2Meta{10 * kMiB, "video/mp4", false}}) {
    SCOPED_TRACE(answer.size);
    swarm_peers = {p2p::PeerId::random()};
    meta_scripts[swarm_peers[0]] = answer;
    auto prepared = prepare(request());
    finish(prepared);
    ASSERT_TRUE(*prepared.output) << prepared.output->error().message;
    EXPECT_EQ((*prepared.output)->total_size, answer.size);
    EXPECT_EQ((*prepared.output)->lethe_peers.contains(swarm_peers[0]), answer.from_lethe);
    drop(prepared);
    std::filesystem::remove_all(folder / "media");
  }
}

TEST_F(PreparationTest, NoCandidateWaitsThreeSecondsForAProvider) {
  auto prepared = prepare(request());
  // After 2 s the preparation is still waiting, and after 4 s it has given up, which brackets the
  // three seconds.
  advance(2s, 100ms, prepared);
  EXPECT_FALSE(prepared.output);
  advance(2s, 100ms, prepared);
  ASSERT_TRUE(prepared.output);
  EXPECT_EQ(prepared.output->error().message, "no user peers connected");

  const auto provider = p2p::PeerId::random();
  meta_scripts[provider] = core::MediaV2Meta{20 * kMiB, "video/mp4", false};
  auto second = prepare(request());
  advance(1s, 100ms, second);
  std::optional<ProviderSearchListener> lookup;
  // The first preparation may have left its own search among the commands. The loop runs on to the
  // last match, so the listener belongs to the second one, which is still waiting.
  for (auto& command : other_commands) {
    if (auto* asked = std::get_if<command::FindDownloadProviders>(&command.value)) lookup = asked->listener;
  }
  ASSERT_TRUE(lookup) << "no provider search was started";
  ASSERT_TRUE(lookup->try_send(ProviderFound{0, provider, 1s}));
  // This ends 2 s into the second wait, inside the three seconds, so it is the provider found that
  // lets the preparation go on.
  advance(1s, 100ms, second);
  ASSERT_TRUE(second.output);
  ASSERT_TRUE(*second.output) << second.output->error().message;
  EXPECT_EQ((*second.output)->sources, std::vector<p2p::PeerId>{provider});
}

// A side record of 10 chunks: the chunks it holds are not asked again, and no META exchange runs.
TEST_F(PreparationTest, ResumesFromASideRecordOfEitherForm) {
  struct Case {
    const char* name;
    std::string record;
    std::vector<std::uint8_t> held;
  };
  // 20,000,000 bytes over chunks of 2,097,152 make 10 chunks. "a0" is 1010 0000, chunks 0 and 2,
  // and the two chunks beyond its eight bits count as missing. The older form has only a byte
  // count: 5,000,000 covers two whole chunks, and the begun third is fetched again from its start.
  const std::vector<Case> cases{
      {"bitmap", R"({"total_size":20000000,"mime_type":"video/mp4","bytes_received":4194304,"bitmap_hex":"a0","chunk_size":2097152})",
       {1, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"older form", R"({"total_size":20000000,"mime_type":"video/mp4","bytes_received":5000000,"chunk_size":2097152})",
       {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Spans both rows, which is why the lines of each form are expected once and the line about the
  // candidate twice.
  p2p::testing::LogCapture log;
  swarm_peers = {p2p::PeerId::random()};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    leave_partial(row.record);
    meta_asked.clear();
    auto prepared = prepare(request());
    finish(prepared);
    ASSERT_TRUE(*prepared.output) << prepared.output->error().message;
    auto& job = **prepared.output;
    EXPECT_EQ(job.total_size, 20'000'000u);
    EXPECT_EQ(job.written, row.held);
    EXPECT_EQ(job.chunk_bitmap, row.held);
    EXPECT_TRUE(job.sources.empty());
    EXPECT_EQ(job.probe.candidates.size(), 1u) << "the candidate is probed, not used";
    // The nine bytes left on disk have been extended to the object's full length.
    EXPECT_EQ(testing::stat_length_and_blocks(part()).first, 20'000'000u);
    drop(prepared);
  }
  EXPECT_EQ(log.lines_with("Resuming " + kTransferCid.substr(0, 16) + " from bitmap (10 chunks)").size(), 1u);
  EXPECT_EQ(log.lines_with("from legacy bytes_received=5000000/20000000").size(), 1u);
  EXPECT_EQ(log.lines_with(kTransferCid.substr(0, 16) + " reanuda sin fuentes: META a 1 candidata(s)").size(), 2u);
}

TEST_F(PreparationTest, AnIncompatibleSideRecordIsDeletedAndTheDownloadStartsAfresh) {
  swarm_peers = {p2p::PeerId::random()};
  meta_scripts[swarm_peers[0]] = core::MediaV2Meta{30 * kMiB, "video/webm", false};
  // The records fail in turn by a different chunk size, no chunk size, a total of zero and JSON
  // cut short. Under another chunk size the bits of "ff" would stand for other byte ranges, so
  // they cannot be carried over.
  for (const std::string record :
       {R"({"total_size":20000000,"mime_type":"video/mp4","bitmap_hex":"ff","chunk_size":1048576})",
        R"({"total_size":20000000,"mime_type":"video/mp4","bitmap_hex":"ff"})",
        R"({"total_size":0,"mime_type":"video/mp4","bitmap_hex":"","chunk_size":2097152})", R"({"total_size":)"}) {
    SCOPED_TRACE(record);
    leave_partial(record);
    // The list of peers asked is compared whole below, so the asks of the previous record must not
    // remain in it.
    meta_asked.clear();
    auto prepared = prepare(request());
    finish(prepared);
    ASSERT_TRUE(*prepared.output) << prepared.output->error().message;
    EXPECT_EQ((*prepared.output)->total_size, 30 * kMiB);
    EXPECT_EQ(meta_asked, swarm_peers);
    auto fresh = read_partial_meta(std::string_view(testing::run_shell("cat " + testing::quoted(meta())).output));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->mime_type, "video/webm");
    // No allocated block means the new file is one hole from start to end, with nothing of the old
    // contents.
    EXPECT_EQ(testing::stat_length_and_blocks(part()).second, 0u) << "the old .part was kept";
    drop(prepared);
  }
}

}  // namespace
}  // namespace corvetail::app::downloads
