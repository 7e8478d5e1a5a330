// The serving jobs of media v2 on real files: what META and CHUNK answer for an object on
// disk, in the Lethe folder (a hit of the Lethe figures), only in the fallback source, blocked,
// or nowhere.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "app/swarm_task/media_v2/media_v2_serving.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/node/fragment_writer.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Both ids are 64 hex digits and differ, so a test can store an object under one and leave the
// other absent.
const std::string kCid = std::string(63, 'a') + "1";
const std::string kOther = std::string(63, 'b') + "2";

// Blocks by id alone: is_blocked_media answers false for all bytes, so a refusal seen with this
// filter comes from the id check.
class Blocklist final : public MediaContentFilter {
 public:
  explicit Blocklist(std::set<std::string> cids) : cids_(std::move(cids)) {}
  bool is_cid_blocked(std::string_view cid) const override { return cids_.contains(std::string(cid)); }
  bool is_blocked_media(ByteView, std::string_view) const override { return false; }

 private:
  std::set<std::string> cids_;
};

/// Holds whole objects by id and counts how often it was asked; rebuilds nothing.
class FakeGate final : public MediaServeGate {
 public:
  std::optional<Bytes> whole_object(const ServeGateQuery& query) override {
    // Counted before the lookup, so a miss counts too: a test expecting zero shows the gate was
    // not consulted at all, not merely that it held nothing.
    ++asked;
    auto found = objects.find(query.cid);
    if (found == objects.end()) return std::nullopt;
    return found->second;
  }
  bool when_rebuilt(const std::string&, const p2p::PeerId&, std::function<void()>) override { return false; }
  std::map<std::string, Bytes> objects;
  int asked = 0;
};

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on. As 7 is odd, the values repeat only every
// 256 bytes, so a slice taken a few bytes off compares unequal. The content depends on the index
// alone, so tests rebuild the expected bytes with a second call, and a shorter pattern is the
// prefix of a longer one.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Unlike write_file this creates no folder, so the parent must exist already.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The gate is shared with the parts, and the parts are passed again at each call, so a test may
// add objects to the gate or set a filter midway and the next request sees it.
struct ServingTest : ::testing::Test {
  ServingTest() {
    parts.data_folder = folder.path();
    parts.gate = gate;
  }
  std::filesystem::path media() const { return folder.path() / "media"; }
  // The bytes go first because write_file creates the media folder that the type file needs.
  // Passing nullopt as the type leaves an object with no recorded type.
  void store_object(const std::string& cid, const Bytes& bytes, std::optional<std::string> mime) {
    write_file(media() / cid, bytes);
    if (mime) write_text(media() / (cid + ".mime"), *mime);
  }
  // value() throws when serving yields no reply, so a request left unanswered fails the test here
  // and in chunk().
  core::MediaV2Response meta(const std::string& cid) { return serve_media_v2_meta(parts, cid, peer).value(); }
  core::MediaV2Response chunk(const std::string& cid, std::uint64_t offset, std::uint32_t length) {
    return serve_media_v2_chunk(parts, {cid, offset, length}, peer).value();
  }

  corvetail::testing::TempFolder folder;
  std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();
  MediaV2ServeParts parts;
  p2p::PeerId peer = p2p::PeerId::random();
};

core::MediaV2Response error(std::string text) { return core::MediaV2Error{std::move(text)}; }

TEST_F(ServingTest, MetaTellsSizeAndTypeOfTheObjectWhereverItLies) {
  store_object(kCid, pattern(1000), "image/jpeg");
  EXPECT_EQ(meta(kCid), core::MediaV2Response(core::MediaV2Meta{1000, "image/jpeg", false}));

  EXPECT_EQ(parts.lethe_hits->count(), 0u) << "an own object is no Lethe hit";

  // Laid out as the Lethe ingest lands it: the type beside the fragment, none in the media folder.
  const Bytes stored = pattern(77);
  ASSERT_TRUE(core::write_fragment(core::lethe_root_for(folder.path(), kOther), kOther, stored, "video/mp4"));
  // The last field, true here and false for the object in the media folder, marks a reply served
  // from the Lethe fragment.
  EXPECT_EQ(meta(kOther), core::MediaV2Response(core::MediaV2Meta{77, "video/mp4", true}));
  EXPECT_EQ(parts.lethe_hits->count(), 1u) << "one object served from its fragment";
  const Bytes fragment = pattern(77);
  EXPECT_EQ(chunk(kOther, 0, 10), core::MediaV2Response(core::MediaV2Chunk{0, Bytes(fragment.begin(), fragment.begin() + 10)}));
  EXPECT_EQ(parts.lethe_hits->count(), 1u) << "its chunks are the same object";
  EXPECT_EQ(gate->asked, 0);
}

TEST_F(ServingTest, MetaWithoutARecordedTypeOrWithNoBytesTurnsToTheFallback) {
  store_object(kCid, pattern(1000), std::nullopt);
  EXPECT_EQ(meta(kCid), error("not found"));
  gate->objects[kCid] = pattern(5000);
  // The file has 1000 bytes and the gate's object 5000, so the size tells which source answered.
  // The type is video/mp4 although none was recorded for this id.
  EXPECT_EQ(meta(kCid), core::MediaV2Response(core::MediaV2Meta{5000, "video/mp4", false}));

  store_object(kOther, {}, "image/png");
  EXPECT_EQ(meta(kOther), error("not found")) << "an empty object is not served";
  EXPECT_EQ(meta(std::string(64, 'e')), error("not found"));
}

TEST_F(ServingTest, ChunksAreCutToTheObjectAndKeepTheAskedOffset) {
  const Bytes object = pattern(10'000);
  store_object(kCid, object, "image/jpeg");
  struct Case {
    std::uint64_t offset;
    std::uint32_t length;
    std::size_t begin, end;
  };
  // With 10,000 bytes stored, offset 9000 and length 4096 would end at 13,096 and is cut to the
  // last 1000 bytes. An offset at or past the end gives an empty chunk, not an error, and the
  // reply still carries the asked offset, such as 20,000.
  for (const auto& row : {Case{0, 4096, 0, 4096}, Case{9000, 4096, 9000, 10'000}, Case{10'000, 10, 10'000, 10'000},
                          Case{20'000, 10, 10'000, 10'000}}) {
    SCOPED_TRACE(row.offset);
    const Bytes expected(object.begin() + static_cast<std::ptrdiff_t>(row.begin),
                         object.begin() + static_cast<std::ptrdiff_t>(row.end));
    EXPECT_EQ(chunk(kCid, row.offset, row.length), core::MediaV2Response(core::MediaV2Chunk{row.offset, expected}));
  }
  EXPECT_EQ(gate->asked, 0);
}

TEST_F(ServingTest, ChunksOfAnObjectNotOnDiskComeFromTheFallbackOrNowhere) {
  // An absent object gives CHUNK a different text from the "not found" that META answers.
  EXPECT_EQ(chunk(kCid, 0, 100), error("read error: not available"));
  gate->objects[kCid] = pattern(300);
  const Bytes whole = pattern(300);
  // 250 + 100 passes the 300 bytes held, so the last 50 come back; the fallback's bytes are cut by
  // the same rule as a file's.
  EXPECT_EQ(chunk(kCid, 250, 100), core::MediaV2Response(core::MediaV2Chunk{250, Bytes(whole.begin() + 250, whole.end())}));
  EXPECT_EQ(chunk(kCid, 400, 100), core::MediaV2Response(core::MediaV2Chunk{400, {}}));
}

TEST_F(ServingTest, ABlockedObjectReadsAsAbsentAndNothingOfItIsLookedAt) {
  store_object(kCid, pattern(1000), "image/jpeg");
  // Disk and gate both hold the object, so either could answer if the block were not checked
  // first.
  gate->objects[kCid] = pattern(1000);
  parts.filter = std::make_shared<Blocklist>(std::set<std::string>{kCid});
  EXPECT_EQ(meta(kCid), error("not found"));
  EXPECT_EQ(chunk(kCid, 0, 10), error("not found"));
  EXPECT_EQ(gate->asked, 0);
  // The same filter lets another id through, which shows that the refusals above hang on the id.
  store_object(kOther, pattern(10), "image/jpeg");
  EXPECT_EQ(chunk(kOther, 0, 10), core::MediaV2Response(core::MediaV2Chunk{0, pattern(10)}));
}

TEST_F(ServingTest, TheJobHandsItsReplyBackToTheLoopWithTheChannel) {
  store_object(kCid, pattern(100), "image/jpeg");
  auto [loop_tx, loop_rx] = p2p::unbounded_channel<NetLoopEvent>();
  auto [sender, receiver] = p2p::oneshot<core::MediaV2Response>();
  auto clock = std::make_shared<p2p::ManualTimerSource>();
  const auto received = clock->now();
  // Moves the clock so that the receive and finish times differ by 30 ms; with equal times, a job
  // mixing up the two would still pass.
  clock->advance(std::chrono::milliseconds(30));
  run_media_v2_serving(parts,
                       {core::MediaV2ChunkRequest{kCid, 10, 5}, peer,
                        p2p::request_response::ResponseChannel<core::MediaV2Response>(std::move(sender)), received},
                       loop_tx, clock);
  // Nothing is run between the job and this read: the job has queued its event by the time it
  // returns.
  auto event = loop_rx.try_recv();
  ASSERT_TRUE(event.has_value());
  auto* reply = std::get_if<loop_event::MediaV2Reply>(&event->value);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->cid, kCid);
  EXPECT_TRUE(reply->is_chunk);
  EXPECT_EQ(reply->peer, peer);
  EXPECT_EQ(reply->received_at, received);
  EXPECT_EQ(reply->finished_at, clock->now());
  const Bytes whole = pattern(100);
  EXPECT_EQ(reply->reply, core::MediaV2Response(core::MediaV2Chunk{10, Bytes(whole.begin() + 10, whole.begin() + 15)}));
  // The job leaves the channel unanswered: the reply travels beside it in the event, for the loop
  // to send.
  EXPECT_TRUE(reply->channel.is_open());
}

}  // namespace
}  // namespace corvetail::app::swarm_task
