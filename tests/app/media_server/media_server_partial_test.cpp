// Objects served from their partial download, through a fake download view over a real ".part"
// file: what is present is answered at once with "no-cache"; a whole request gets the file as
// it stands. Then every wait of an object answer on the hand-driven clock: the 30 s wait for a
// range not yet downloaded, the 3 s top-up of a short stretch, the 3 s and 30 s holds of an
// object not yet anywhere (30 s while a download brings it, in chunks or whole), data landing in
// each, and a client that leaves while it is held.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "app/media_server/arrival_notify.hpp"
#include "core/media/object_names.hpp"
#include "tests/app/media_server/media_server_fixture.hpp"
#include "tests/app/media_server/watched_clock.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kChunk = 2'097'152;

class FakeDownloads final : public MediaDownloads {
 public:
  std::optional<PartialStatus> partial_status(std::string_view cid) const override {
    std::lock_guard lock(mutex_);
    if (cid != cid_) return std::nullopt;
    return status_;
  }
  std::string partial_content_type(std::string_view) const override { return "video/mp4"; }
  bool download_under_way(std::string_view cid) const override {
    std::lock_guard lock(mutex_);
    return cid == cid_ && under_way_;
  }
  bool whole_object_being_fetched(std::string_view cid) const override {
    std::lock_guard lock(mutex_);
    return cid == cid_ && fetched_whole_;
  }

  void set(std::string cid, std::optional<PartialStatus> status, bool under_way, bool fetched_whole = false) {
    std::lock_guard lock(mutex_);
    cid_ = std::move(cid);
    status_ = std::move(status);
    under_way_ = under_way;
    fetched_whole_ = fetched_whole;
  }
  /// Marks chunks [first, first + count) present; their bytes must already be in the ".part".
  void mark_present(std::size_t first, std::size_t count) {
    std::lock_guard lock(mutex_);
    for (std::size_t k = first; k < first + count; ++k) (*status_->chunk_map)[k] = 1;
  }

 private:
  mutable std::mutex mutex_;
  std::string cid_;
  std::optional<PartialStatus> status_;
  bool under_way_ = false;
  bool fetched_whole_ = false;
};

class PartialObjectTest : public MediaServerTest {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeDownloads>();
    downloads_ = fake_;
    MediaServerTest::SetUp();
    object_ = patterned_bytes(3 * kChunk, 7);
    cid_ = std::string(64, 'c');
    const auto part = core::part_file_path(folder_.path(), cid_);
    // Chunks 0 and 2 are on disk; chunk 1 is still a hole.
    std::string on_disk = object_;
    std::fill(on_disk.begin() + kChunk, on_disk.begin() + 2 * kChunk, '\0');
    write_text(part, on_disk);
    fake_->set(cid_, PartialStatus{part, object_.size(), kChunk, std::vector<std::uint8_t>{1, 0, 1}, kChunk}, true);
  }

  std::shared_ptr<FakeDownloads> fake_;
  std::string object_;
  std::string cid_;
};

TEST_F(PartialObjectTest, PresentRangeIsAnsweredAtOnceWithNoCache) {
  const auto answer = curl("-r 100-1099", base() + "/media/" + cid_);
  EXPECT_EQ(answer.head, "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n"
                         "Content-Range: bytes 100-1099/" +
                             std::to_string(object_.size()) + "\r\n" + origin_line() +
                             "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n\r\n");
  EXPECT_EQ(answer.body, object_.substr(100, 1000));
}

TEST_F(PartialObjectTest, RangeIsCutAtTheFirstMissingChunk) {
  const std::uint64_t first = kChunk - 300'000;
  const auto answer = curl("-r " + std::to_string(first) + "-" + std::to_string(kChunk + 99), base() + "/media/" + cid_);
  EXPECT_NE(answer.head.find("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(kChunk - 1) + "/"),
            std::string::npos)
      << answer.head;
  EXPECT_EQ(answer.body, object_.substr(first, kChunk - first));
}

TEST_F(PartialObjectTest, WholeRequestGetsTheFileAsItStands) {
  const auto answer = curl("", base() + "/media/" + cid_);
  EXPECT_NE(answer.head.find("Cache-Control: no-cache\r\n"), std::string::npos) << answer.head;
  EXPECT_EQ(answer.body.size(), object_.size());
  EXPECT_EQ(answer.body.substr(0, kChunk), object_.substr(0, kChunk));
}

// ---- The waits, on the hand-driven clock ---------------------------------------------------

// A 1 MiB object in 16 chunks of 64 KiB, so that a stretch of a few chunks is shorter than the
// 256 KiB a cut range must reach.
constexpr std::uint64_t kSmall = 65'536;
constexpr std::size_t kChunks = 16;
constexpr std::uint64_t C = kSmall;
constexpr milliseconds kSlice{500};  // the longest a waiting request sleeps before looking again

enum class Happens {
  Nothing,
  ChunksLand,     // chunks [first_chunk, first_chunk + chunks) are written to the ".part"
  PartStarts,     // the download writes its first chunk and starts reporting its status
  FinishedLands,  // the finished object is put in the media folder
  ClientLeaves,   // the client closes its side (FIN)
};

struct Happening {
  milliseconds at{0};
  Happens what = Happens::Nothing;
  std::size_t first_chunk = 0;
  std::size_t chunks = 0;
};

struct TimedCase {
  const char* name;
  std::vector<std::size_t> present;  // chunks on disk at the start; none: no status yet
  bool under_way = false;            // whether the download view reports a download
  bool sealed = false;               // the object asked for is stored sealed (else plain)
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  Happening happening;
  std::string status;          // the answer's status line; empty when nothing may be written
  std::uint64_t body_first = 0;
  std::uint64_t body_last = 0;  // the plaintext bytes of the body, when it has one
  std::string cache;            // its Cache-Control value
  milliseconds answered_at{0};  // on the server's clock, from the request
  std::string log;              // a text one line about the object must hold
  bool fetched_whole = false;   // a download brings the object whole, with no partial file
};

void PrintTo(const TimedCase& c, std::ostream* out) { *out << c.name; }

std::string range_text(std::uint64_t first, std::uint64_t last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

class TimedObjectTest : public MediaServerTest, public ::testing::WithParamInterface<TimedCase> {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeDownloads>();
    downloads_ = fake_;
    clock_ = watched_;
    MediaServerTest::SetUp();
    const auto& c = GetParam();
    object_ = patterned_bytes(kChunks * kSmall, 11);
    const ByteView plain(reinterpret_cast<const std::uint8_t*>(object_.data()), object_.size());
    sealed_ = core::encrypt_convergent(plain);
    cid_ = c.sealed ? core::media_cid(sealed_.sealed) : core::sha256_hex(plain);
    part_ = core::part_file_path(folder_.path(), cid_);
    write_text(part_, std::string(object_.size(), '\0'));
    for (const auto k : c.present) write_chunks(k, 1);
    fake_->set(cid_, c.present.empty() ? std::nullopt : std::optional(status_with(c.present)), c.under_way,
               c.fetched_whole);
  }

  PartialStatus status_with(const std::vector<std::size_t>& present) const {
    std::vector<std::uint8_t> flags(kChunks, 0);
    for (const auto k : present) flags[k] = 1;
    return PartialStatus{part_, object_.size(), kSmall, std::move(flags), 0};
  }

  void write_chunks(std::size_t first, std::size_t count) {
    const int fd = ::open(part_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto offset = first * kSmall;
    ASSERT_EQ(::pwrite(fd, object_.data() + offset, count * kSmall, static_cast<off_t>(offset)),
              static_cast<ssize_t>(count * kSmall));
    ::close(fd);
  }

  // As the node puts a finished object in place: its key and type first, then the file whole.
  void put_finished() {
    const auto& c = GetParam();
    if (c.sealed) {
      ASSERT_TRUE(core::upsert_media_key(*store_, cid_, sealed_.key_hex, "", 1));
    }
    write_text(media_root() / (cid_ + ".mime"), "video/mp4");
    const auto staged = folder_ / "staged";
    write_text(staged, c.sealed ? std::string(sealed_.sealed.begin(), sealed_.sealed.end()) : object_);
    std::filesystem::rename(staged, media_root() / cid_);
  }

  void happen(const Happening& happening, int client) {
    switch (happening.what) {
      case Happens::ChunksLand:
        write_chunks(happening.first_chunk, happening.chunks);
        fake_->mark_present(happening.first_chunk, happening.chunks);
        break;
      case Happens::PartStarts:
        write_chunks(0, 1);
        fake_->set(cid_, status_with({0}), true);
        break;
      case Happens::FinishedLands:
        put_finished();
        break;
      case Happens::ClientLeaves:
        ::shutdown(client, SHUT_WR);
        return;
      case Happens::Nothing:
        return;
    }
    wake_arrival_waiters_now();
  }

  struct Outcome {
    std::string answer;
    p2p::Duration at{};
  };

  // Sends the request, then moves the clock to each deadline the server waits for, or to the
  // happening when it comes first, until the server answers or closes.
  Outcome drive(const TimedCase& c) {
    const int client = connect_client();
    std::string request = "GET /" + key_ + "/media/" + cid_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (c.range) request += "Range: bytes=" + range_text(c.range->first, c.range->second) + "\r\n";
    request += "\r\n";
    EXPECT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Time starts to move only once the head is read: its own time limit is not under test.
    EXPECT_TRUE(within_ten_seconds([&] { return !logs_.lines_with("/media/" + cid_ + " range=").empty(); }));
    const auto start = watched_->now();
    std::optional<Happening> pending;
    if (c.happening.what != Happens::Nothing) pending = c.happening;
    bool left = false;
    const bool settled = within_ten_seconds([&] {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 0) == 1) return true;
      // Once the client has left, the server must end on that alone, with time standing still.
      if (left) return false;
      const auto next = watched_->next_deadline();
      if (!next) return false;  // the server is working, not waiting
      if (pending && start + pending->at <= *next) {
        watched_->advance_to(start + pending->at);
        happen(*pending, client);
        left = pending->what == Happens::ClientLeaves;
        pending.reset();
      } else {
        watched_->advance_to(*next);
      }
      return false;
    });
    EXPECT_TRUE(settled) << "the server neither answered nor closed";
    Outcome outcome{{}, watched_->now() - start};
    char chunk[65'536];
    for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;) outcome.answer.append(chunk, n);
    ::close(client);
    return outcome;
  }

  p2p::testing::LogCapture logs_;
  std::shared_ptr<WatchedClock> watched_ = std::make_shared<WatchedClock>();
  std::shared_ptr<FakeDownloads> fake_;
  std::string object_;
  core::SealedMedia sealed_;
  std::string cid_;
  std::filesystem::path part_;
};

TEST_P(TimedObjectTest, AnswersWhenDueOrWhenDataLands) {
  const auto& c = GetParam();
  const auto outcome = drive(c);
  const auto at = std::chrono::duration_cast<milliseconds>(outcome.at);
  // A landing wakes the request at once, or at the latest when its current sleep ends.
  const bool landing = c.happening.what != Happens::Nothing && c.happening.what != Happens::ClientLeaves;
  EXPECT_GE(at, c.answered_at);
  EXPECT_LE(at, c.answered_at + (landing ? kSlice : milliseconds(0)));
  if (c.status.empty()) {
    EXPECT_EQ(outcome.answer, "") << "the server wrote to a client that had left";
  } else {
    const auto head_end = outcome.answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << outcome.answer.substr(0, 300);
    const auto head = outcome.answer.substr(0, head_end + 2);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + c.status + "\r\n")) << head;
    const auto body = outcome.answer.substr(head_end + 4);
    if (!c.cache.empty()) {
      EXPECT_NE(head.find("Cache-Control: " + c.cache + "\r\n"), std::string::npos) << head;
      EXPECT_EQ(body, object_.substr(c.body_first, c.body_last - c.body_first + 1));
      if (c.range) {
        EXPECT_NE(head.find("Content-Range: bytes " + range_text(c.body_first, c.body_last) + "/" +
                            std::to_string(object_.size()) + "\r\n"),
                  std::string::npos)
            << head;
      }
    } else {
      EXPECT_EQ(body, "");
    }
  }
  if (!c.log.empty()) {
    bool logged = false;
    for (const auto& line : logs_.lines_with(c.log)) logged = logged || line.find(cid_) != std::string::npos;
    std::string seen;
    for (const auto& line : logs_.lines_with(cid_.substr(0, 16))) seen += "\n  " + line;
    EXPECT_TRUE(logged) << "no line about the object holds \"" << c.log << "\"; its lines:" << seen;
  }
}

const std::string kImmutableValue = "public, max-age=31536000, immutable";
const auto kMiB = std::pair<std::uint64_t, std::uint64_t>{0, kChunks * C - 1};
const auto kChunk8 = std::pair<std::uint64_t, std::uint64_t>{8 * C, 9 * C - 1};
constexpr auto kFinRange = "— el cliente cerró la conexión: espera abandonada tras";

INSTANTIATE_TEST_SUITE_P(
    Waits, TimedObjectTest,
    ::testing::Values(
        // Ranges of a partial download.
        TimedCase{"AbsentRangeWaits30sThen416", {0}, true, false, kChunk8, {}, "416 Range Not Satisfiable", 0, 0, "",
                  milliseconds(30'000), "416 data not ready after 30s"},
        TimedCase{"ChunkLandingMidWaitIsServed", {0}, true, false, kChunk8, {milliseconds(10'000), Happens::ChunksLand, 8, 1},
                  "206 Partial Content", 8 * C, 9 * C - 1, "no-cache", milliseconds(10'000), "Waiting for data"},
        TimedCase{"FinishedFileLandingMidWaitServesTheWholeRange", {0}, true, false,
                  std::pair<std::uint64_t, std::uint64_t>{8 * C, 12 * C - 1}, {milliseconds(5'000), Happens::FinishedLands},
                  "206 Partial Content", 8 * C, 12 * C - 1, kImmutableValue, milliseconds(5'000), "transición a archivo final"},
        TimedCase{"ShortPresentRangeIsAnsweredAtOnce", {0}, true, false, std::pair<std::uint64_t, std::uint64_t>{100, 1099},
                  {}, "206 Partial Content", 100, 1099, "no-cache", milliseconds(0), ""},
        TimedCase{"ShortStretchIsToppedUp3sThenCut", {0, 1}, true, false, kMiB, {}, "206 Partial Content", 0, 2 * C - 1,
                  "no-cache", milliseconds(3'000), ""},
        TimedCase{"StretchReaching256KiBMidTopUpIsAnsweredThen", {0, 1}, true, false, kMiB,
                  {milliseconds(1'000), Happens::ChunksLand, 2, 4}, "206 Partial Content", 0, 6 * C - 1, "no-cache",
                  milliseconds(1'000), ""},
        TimedCase{"ClientLeavingTheDataWaitGetsNothing", {0}, true, false, kChunk8, {milliseconds(4'000), Happens::ClientLeaves},
                  "", 0, 0, "", milliseconds(4'000), std::string(kFinRange) + " 4000 ms (FIN)"},
        TimedCase{"ClientLeavingTheTopUpGetsNothing", {0, 1}, true, false, kMiB, {milliseconds(1'000), Happens::ClientLeaves},
                  "", 0, 0, "", milliseconds(1'000), std::string(kFinRange) + " 1000 ms (FIN)"},
        // Objects not yet anywhere: the hold.
        TimedCase{"ObjectNowhereIsHeld3sThen404", {}, false, false, std::nullopt, {}, "404 Not Found", 0, 0, "",
                  milliseconds(3'000), "(tras 3000ms, held=true)"},
        TimedCase{"ObjectWhoseDownloadIsUnderWayIsHeld30sThen404", {}, true, false, std::nullopt, {}, "404 Not Found", 0, 0,
                  "", milliseconds(30'000), "(tras 30000ms, held=true)"},
        TimedCase{"ObjectFetchedWholeLandingAfter3sIsServed", {}, false, false, std::nullopt,
                  {milliseconds(10'000), Happens::FinishedLands}, "200 OK", 0, kChunks * C - 1, kImmutableValue,
                  milliseconds(10'000), "(cap=30s)", true},
        TimedCase{"SealedObjectLandingMidHoldIsServedDecrypted", {}, false, true, std::nullopt,
                  {milliseconds(2'000), Happens::FinishedLands}, "200 OK", 0, kChunks * C - 1, kImmutableValue,
                  milliseconds(2'000), "hold"},
        TimedCase{"SealedRangeLandingLateInADownloadsHoldIsServed", {}, true, true,
                  std::pair<std::uint64_t, std::uint64_t>{1000, 65'999}, {milliseconds(20'000), Happens::FinishedLands},
                  "206 Partial Content", 1000, 65'999, kImmutableValue, milliseconds(20'000), "(cap=30s)"},
        TimedCase{"PartialDownloadStartingMidHoldIsServedFromItsPart", {}, true, false,
                  std::pair<std::uint64_t, std::uint64_t>{0, 999}, {milliseconds(5'000), Happens::PartStarts},
                  "206 Partial Content", 0, 999, "no-cache", milliseconds(5'000), "Serving .part"},
        TimedCase{"ClientLeavingTheHoldGetsNothing", {}, false, false, std::nullopt,
                  {milliseconds(1'000), Happens::ClientLeaves}, "", 0, 0, "", milliseconds(1'000),
                  std::string(kFinRange) + " 1000 ms (FIN)"}),
    [](const ::testing::TestParamInfo<TimedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvetail::app::testing
