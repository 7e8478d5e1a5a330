// The completion of a download on real files: what stays on disk after each outcome, where the
// verified object goes and under which name, and what the content filter keeps out.
#include "app/downloads/completion/finalize_download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/state/media/media_presence.hpp"
#include "core/crypto/media_object.hpp"
#include "core/store/media_index.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/downloads/part_writer/part_writer_fixture.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;

/// A blocklist the test fills: of content ids, and of stored bytes by their SHA-256.
class Blocklist final : public swarm_task::MediaContentFilter {
 public:
  std::set<std::string> cids;
  std::set<std::string> digests;
  mutable std::vector<std::string> contexts;
  bool is_cid_blocked(std::string_view cid) const override { return cids.contains(std::string(cid)); }
  bool is_blocked_media(ByteView bytes, std::string_view context) const override {
    contexts.emplace_back(context);
    return digests.contains(core::sha256_hex(bytes));
  }
};

class FinalizeTest : public ::testing::Test {
 protected:
  void SetUp() override { store = core::open_store(folder / "db").value(); }
  void sql(const std::string& text) {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, text)) << text;
  }
  DownloadJob job_of(const Bytes& object, const Bytes& on_disk) {
    return testing::job_over_part_file(writers, folder.path(), core::sha256_hex(object), on_disk, object.size(), true);
  }
  /// A fresh job whose chunks come in through its part writer, as in a download; `sent` is what
  /// the sources sent. The writer hashes the first `hashed` chunks before the completion is
  /// claimed; the others land after the claim, for the completion to read.
  DownloadJob job_through_writer(const Bytes& object, const Bytes& sent, std::uint64_t hashed) {
    auto job = testing::job_over_part_file(writers, folder.path(), core::sha256_hex(object), {}, object.size(), false);
    auto chunk = [&](std::uint64_t index) {
      const auto start = static_cast<std::ptrdiff_t>(index * kChunkSize);
      const auto end = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>((index + 1) * kChunkSize, sent.size()));
      return Bytes(sent.begin() + start, sent.begin() + end);
    };
    const auto chunks = chunk_count(object.size(), kChunkSize);
    for (std::uint64_t index = 0; index < hashed; ++index) part_writer_enqueue_chunk(job.writer, index, chunk(index));
    EXPECT_TRUE(testing::within_ten_seconds([&] {
      std::lock_guard lock(job.writer.writer().state_mutex);
      return job.writer.writer().state.hashed_chunks == hashed;
    })) << "the writer did not hash the chunks it wrote";
    std::lock_guard hold_the_disk(job.writer.writer().file_mutex);
    for (std::uint64_t index = hashed; index < chunks; ++index) part_writer_enqueue_chunk(job.writer, index, chunk(index));
    EXPECT_TRUE(part_writer_claim_completion(job.writer));
    return job;
  }
  /// The job of the ".part" and ".partmeta" on disk, resumed as a preparation resumes it.
  DownloadJob resumed_job(const std::string& cid, std::uint64_t total) {
    DownloadJob job;
    job.cid = cid;
    job.mime_type = "video/mp4";
    job.total_size = total;
    job.part_path = core::part_file_path(folder.path(), cid);
    job.meta_path = partmeta_path(folder.path(), cid);
    auto record = read_partial_meta(std::string_view(read(job.meta_path)));
    EXPECT_TRUE(record) << "no side record";
    auto written = partial_meta_chunks(*record, job.meta_path);
    auto file = PartFile::open(job.part_path);
    EXPECT_TRUE(file);
    auto snapshot = open_part_writer(writers, PartWriterOpen{cid, job.part_path, job.meta_path, std::move(*file), total,
                                                             kChunkSize, job.mime_type, written, {}});
    EXPECT_TRUE(snapshot) << snapshot.error().message;
    job.written = snapshot->meta.written;
    job.chunk_bitmap = snapshot->covered;
    job.writer = std::move(snapshot->handle);
    return job;
  }
  /// Hands the job's missing chunks to its writer, each from its sender and as that sender has it.
  static void send_missing(DownloadJob& job, const std::vector<std::pair<p2p::PeerId, const Bytes*>>& senders) {
    for (std::uint64_t index = 0; index < job.written.size(); ++index) {
      if (job.written[index]) continue;
      const auto& [peer, bytes] = senders[index % senders.size()];
      const auto start = static_cast<std::ptrdiff_t>(index * kChunkSize);
      const auto end = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>((index + 1) * kChunkSize, bytes->size()));
      EXPECT_EQ(part_writer_enqueue_chunk(job.writer, index, Bytes(bytes->begin() + start, bytes->begin() + end), peer),
                EnqueueOutcome::Queued);
    }
    EXPECT_TRUE(part_writer_claim_completion(job.writer));
  }
  Finalized finalize_outcome(DownloadJob job) {
    return finalize_download(std::move(job), *store, folder.path(), filter, doubts);
  }
  bool finalize(DownloadJob job) {
    return finalize_download(std::move(job), *store, folder.path(), filter, doubts) == Finalized::InPlace;
  }
  void message(const std::string& cid, const std::string& file_name, const std::string& group = "ab12") {
    sql("INSERT INTO messages (id, group_id, media_cid, media_filename) VALUES ('m-" + cid + "', '" + group + "', '" +
        cid + "', '" + file_name + "')");
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  testing::TestPartWriters part_writers;
  std::shared_ptr<PartWriterRegistry>& writers = part_writers.registry;
  Blocklist filter;
  ObjectDoubts doubts{std::make_shared<p2p::ManualTimerSource>()};
  Bytes object = testing::pseudo_random_bytes(3 * 1024 * 1024 + 17, 7);
};

// An object no message names lands in the account's "media" under its content id, and counts as
// present there even when the user chose another media folder.
TEST_F(FinalizeTest, AMessagelessObjectIsPresentWithACustomMediaFolder) {
  sql("INSERT INTO config (key, value) VALUES ('media:custom_path', '" + (folder / "elsewhere").string() + "')");
  auto job = job_of(object, object);
  const auto cid = job.cid;
  const auto meta = job.meta_path;
  ASSERT_TRUE(finalize(std::move(job)));
  const auto placed = folder / "media" / cid;
  EXPECT_EQ(testing::run_shell("sha256sum " + testing::quoted(placed)).output.substr(0, 64), cid);
  EXPECT_EQ(read(folder / "media" / (cid + ".mime")), "video/mp4");
  EXPECT_FALSE(fs::exists(meta));
  EXPECT_FALSE(fs::exists(core::part_file_path(folder.path(), cid)));
  EXPECT_EQ(core::get_media_path(*store, cid).value(), cid);
  EXPECT_TRUE(media_present_locally(*store, folder.path(), cid));
}

// A wrong byte is caught wherever it lies: in a file no writer hashed, in a chunk the writer
// hashed as it landed, or in the part the completion reads itself. With no source to fetch the
// chunks again from, the download starts over.
TEST_F(FinalizeTest, AFlippedByteWithNoSourceToAskAgainDeletesBothFiles) {
  auto damaged = object;
  damaged[2 * 1024 * 1024 + 5] ^= 0x01;  // in the second chunk
  const std::vector<std::pair<const char*, std::function<DownloadJob()>>> cases{
      {"resumed", [&] { return job_of(object, damaged); }},
      {"hashed by the writer", [&] { return job_through_writer(object, damaged, 2); }},
      {"read by the completion", [&] { return job_through_writer(object, damaged, 1); }},
  };
  for (const auto& [name, make_job] : cases) {
    SCOPED_TRACE(name);
    p2p::testing::LogCapture log;
    auto job = make_job();
    const auto part = job.part_path;
    const auto meta = job.meta_path;
    EXPECT_FALSE(finalize(std::move(job)));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(meta));
    EXPECT_EQ(log.lines_with("CID mismatch for " + core::sha256_hex(object).substr(0, 16) + ": got " +
                             core::sha256_hex(damaged).substr(0, 16))
                  .size(),
              1u);
  }
}

TEST_F(FinalizeTest, ADownloadHashedAsItLandsIsPlacedWhateverPartTheWriterHashed) {
  for (const std::uint64_t hashed : {0, 1, 2}) {
    SCOPED_TRACE(hashed);
    auto job = job_through_writer(object, object, hashed);
    const auto cid = job.cid;
    ASSERT_TRUE(finalize(std::move(job)));
    EXPECT_EQ(testing::run_shell("sha256sum " + testing::quoted(folder / "media" / cid)).output.substr(0, 64), cid);
    fs::remove(folder / "media" / cid);
  }
}

// What cannot be read cannot be verified: nothing of the download is thrown away, also when
// the writer had hashed part of it.
TEST_F(FinalizeTest, AReadErrorWhileHashingKeepsBothFiles) {
  for (const bool hashed_ahead : {false, true}) {
    SCOPED_TRACE(hashed_ahead ? "hashed by the writer" : "resumed");
    p2p::testing::LogCapture log;
    auto job = hashed_ahead ? job_through_writer(object, object, 1) : job_of(object, object);
    const auto part = job.part_path;
    const auto meta = job.meta_path;
    fs::remove(part);
    fs::create_directory(part);  // opens for reading, then every read fails
    EXPECT_FALSE(finalize(std::move(job)));
    EXPECT_TRUE(fs::exists(part));
    EXPECT_TRUE(fs::exists(meta));
    EXPECT_EQ(log.lines_with("Hash read error for").size(), 1u);
    fs::remove(part);
  }
}

// The message's name; then its stem with the content id's first 8 characters; then a counter,
// until free. No file already there is replaced.
TEST_F(FinalizeTest, AClashingNameMovesOnUntilFree) {
  sql("INSERT INTO groups (id, name) VALUES ('ab12', 'Fotos de 2024!')");
  const auto cid = core::sha256_hex(object);
  message(cid, "clip.mp4");
  const auto group_folder = folder / "media" / "Fotos_de_2024_ab12";
  fs::create_directories(group_folder);
  testing::write_text(group_folder / "clip.mp4", "first");
  testing::write_text(group_folder / ("clip_" + cid.substr(0, 8) + ".mp4"), "second");
  ASSERT_TRUE(finalize(job_of(object, object)));
  const auto third = "clip_" + cid.substr(0, 8) + "_2.mp4";
  EXPECT_EQ(testing::run_shell("sha256sum " + testing::quoted(group_folder / third)).output.substr(0, 64), cid);
  EXPECT_EQ(read(group_folder / "clip.mp4"), "first");
  EXPECT_EQ(read(group_folder / ("clip_" + cid.substr(0, 8) + ".mp4")), "second");
  EXPECT_EQ(core::get_media_path(*store, cid).value(), "Fotos_de_2024_ab12/" + third);
  EXPECT_EQ(read(group_folder / (cid + ".mime")), "video/mp4");
}

TEST_F(FinalizeTest, ANameTheMessageCannotGiveIsTheContentId) {
  const auto cid = core::sha256_hex(object);
  message(cid, "<>:?*");
  ASSERT_TRUE(finalize(job_of(object, object)));
  EXPECT_TRUE(fs::exists(folder / "media" / "group_ab12" / cid));
}

// The honest source sent two chunks of three, the liar (which flips a byte in each) one. The
// honest one is suspected first, as the sender of more: its chunks are asked of the liar, and
// the file, now wholly the liar's, proves it wrong. Started over without it, the object is in
// place.
TEST_F(FinalizeTest, AFileThatFailsItsHashIsRepairedOneSenderAtATime) {
  const auto whole = testing::pseudo_random_bytes(5 * 1024 * 1024 + 3, 9);
  auto flipped = whole;
  for (std::size_t at = 100; at < flipped.size(); at += kChunkSize) flipped[at] ^= 0xff;
  const auto cid = core::sha256_hex(whole);
  const auto honest = p2p::PeerId::random(), liar = p2p::PeerId::random();
  const auto part = core::part_file_path(folder.path(), cid);
  const auto meta = partmeta_path(folder.path(), cid);

  auto first = testing::job_over_part_file(writers, folder.path(), cid, {}, whole.size(), false);
  first.sources = {honest, liar};
  send_missing(first, {{honest, &whole}, {liar, &flipped}, {honest, &whole}});
  ASSERT_EQ(finalize_outcome(std::move(first)), Finalized::GoesOn);
  EXPECT_TRUE(fs::exists(part));
  const auto record = read_partial_meta(std::string_view(read(meta)));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->bitmap_hex, "40") << "chunks 0 and 2 asked again";
  EXPECT_TRUE(doubts.keeps_out(cid, honest));
  EXPECT_FALSE(doubts.is_marked(cid, honest));

  auto round = resumed_job(cid, whole.size());
  round.sources = {liar};
  send_missing(round, {{liar, &flipped}});
  ASSERT_EQ(finalize_outcome(std::move(round)), Finalized::GoesOn);
  EXPECT_TRUE(doubts.is_marked(cid, liar));
  EXPECT_FALSE(doubts.keeps_out(cid, honest));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(meta));

  auto fresh = testing::job_over_part_file(writers, folder.path(), cid, {}, whole.size(), false);
  fresh.sources = {honest};
  send_missing(fresh, {{honest, &whole}});
  EXPECT_EQ(finalize_outcome(std::move(fresh)), Finalized::InPlace);
  EXPECT_EQ(testing::run_shell("sha256sum " + testing::quoted(folder / "media" / cid)).output.substr(0, 64), cid);
  EXPECT_FALSE(doubts.is_marked(cid, honest));
}

// Each test of the filter, with what it leaves on disk.
TEST_F(FinalizeTest, TheContentFilterKeepsBlockedObjectsOut) {
  const auto key = core::encrypt_convergent(testing::pseudo_random_bytes(1000, 3));
  const Bytes sealed = key.sealed;
  const auto sealed_cid = core::sha256_hex(sealed);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const Bytes* object;
    bool placed;
  };
  const std::vector<Case> cases{
      {"address", [&] { filter.cids.insert(core::sha256_hex(object)); }, &object, false},
      {"stored bytes", [&] { filter.digests.insert(core::sha256_hex(object)); }, &object, false},
      {"plaintext", [&] {
         sql("INSERT INTO media_keys (cid, key_hex, plain_sha256, scheme) VALUES ('" + sealed_cid + "', '" + key.key_hex +
             "', '', 1)");
         filter.digests.insert(hex_encode(key.plain_digest));
       }, &sealed, false},
      {"a key that does not open it", [&] {
         sql("UPDATE media_keys SET key_hex = '" + std::string(88, '0') + "'");
       }, &sealed, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    filter.cids.clear();
    filter.digests.clear();
    row.arrange();
    auto job = job_of(*row.object, *row.object);
    const auto part = job.part_path;
    const auto meta = job.meta_path;
    const auto cid = job.cid;
    EXPECT_EQ(finalize(std::move(job)), row.placed);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(fs::exists(meta), false);
    EXPECT_EQ(fs::exists(folder / "media" / cid), row.placed);
  }
  EXPECT_EQ(filter.contexts.back(), "p2p_v2_chunked");
}

}  // namespace
}  // namespace corvetail::app::downloads
