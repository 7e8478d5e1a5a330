// The playback cushion hold of an HLS segment, on the hand-driven clock: a 12 s video still
// downloading (its index in the ".part", its sealed pieces in the node's cache), a download view
// whose estimator answers the projected stall the case gives for each moment, and the last
// segment asked for right after a fresh playlist. A stall of 2 s or more holds the answer
// ("retiene"); the hold lets it go ("suelta") when the estimate reaches −1 s, when the whole file
// lands, or at its deadline: 30 s after it began, or 95 s after the request began when that
// comes first; a request already past that point is sent at once. A player that leaves during
// the hold gets nothing.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "app/media_send/sent_hls_segments.hpp"
#include "app/media_server/arrival_notify.hpp"
#include "core/media/hls_plan.hpp"
#include "core/media/object_names.hpp"
#include "core/store/media_hls.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/media_server/media_server_fixture.hpp"
#include "tests/app/media_server/watched_clock.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kCushionChunk = 65'536;
// 1 MB/s from the sources against a 0.5 MB/s video: "8.0 Mbit/s (vídeo 4.0 Mbit/s)".
constexpr double kThroughput = 1'000'000;
constexpr double kBitrate = 500'000;

/// The projected stall the estimator answers from `from` on (times from the segment request).
struct StallFrom {
  milliseconds from{0};
  double stall = 0;
};

class CushionDownloads final : public MediaDownloads {
 public:
  std::optional<PartialStatus> partial_status(std::string_view cid) const override {
    std::lock_guard lock(mutex_);
    if (cid != cid_) return std::nullopt;
    return status_;
  }
  bool whole_object_being_fetched(std::string_view cid) const override {
    std::lock_guard lock(mutex_);
    return cid == cid_ && fetching_;
  }
  CushionVerdict cushion_probe(std::string_view, const core::HlsLayout&, std::size_t, const std::vector<double>&,
                               bool) const override {
    std::lock_guard lock(mutex_);
    double stall = 0;
    for (const auto& step : script_) {
      if (clock_->now() - start_ >= step.from) stall = step.stall;
    }
    return {CushionVerdict::Kind::Stall, {}, stall, kThroughput, kBitrate};
  }

  void set_partial(std::string cid, PartialStatus status) {
    std::lock_guard lock(mutex_);
    cid_ = std::move(cid);
    status_ = std::move(status);
  }
  void set_fetching(bool fetching) {
    std::lock_guard lock(mutex_);
    fetching_ = fetching;
  }
  void set_script(std::vector<StallFrom> script, p2p::Instant start) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    start_ = start;
  }
  std::shared_ptr<p2p::TimerSource> clock_;

 private:
  mutable std::mutex mutex_;
  std::string cid_;
  std::optional<PartialStatus> status_;
  bool fetching_ = false;
  std::vector<StallFrom> script_;
  p2p::Instant start_{};
};

enum class HoldEvent {
  Nothing,
  PieceLands,     // the segment lands in the node's media-object cache
  WholeLands,     // the finished video is put in the media folder
  PlayerLeaves,   // the client closes its side (FIN)
};

struct CushionCase {
  const char* name;
  std::vector<StallFrom> script;
  bool piece_cached = true;  // else it is held first, and lands as the happening says
  HoldEvent happens = HoldEvent::Nothing;
  milliseconds happens_at{0};
  bool answered = true;         // a 200 with the piece; else nothing is written
  milliseconds answered_at{0};  // on the server's clock, from the request
  std::vector<std::string> lines;  // each held by exactly one "[COLCHÓN]" line of the segment
};

void PrintTo(const CushionCase& c, std::ostream* out) { *out << c.name; }

// The end of the video's top-level boxes up to and including "moov": the bytes the layout needs.
std::uint64_t index_end(const std::string& file) {
  std::uint64_t at = 0;
  while (at + 8 <= file.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(file[at + i]);
    const auto type = file.substr(at + 4, 4);
    if (size < 8) break;
    at += size;
    if (type == "moov") return at;
  }
  ADD_FAILURE() << "the video has no moov box ahead of its data";
  return file.size();
}

class CushionHoldTest : public MediaServerTest, public ::testing::WithParamInterface<CushionCase> {
 protected:
  static void SetUpTestSuite() {
    video_folder_ = new corvetail::testing::TempFolder();
    const auto source = video_folder_->path() / "source.mp4";
    const auto [output, status] = run_command(
        "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 12 "
        "-c:v libx264 -pix_fmt yuv420p -g 50 -c:a aac -movflags +faststart -y '" +
        source.string() + "' 2>&1");
    ASSERT_EQ(status, 0) << output;
  }
  static void TearDownTestSuite() {
    delete video_folder_;
    video_folder_ = nullptr;
  }

  void SetUp() override {
    downloads_ = fake_;
    fake_->clock_ = watched_;
    clock_ = watched_;
    peer_cache_ = std::make_shared<MediaPeerCache>(std::make_shared<p2p::ManualTimerSource>());
    MediaServerTest::SetUp();
    plain_ = read_text(video_folder_->path() / "source.mp4");
    ASSERT_FALSE(plain_.empty());
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(plain_.data()), plain_.size());
    cid_ = core::sha256_hex(bytes);
    MediaPeerCache made(std::make_shared<p2p::ManualTimerSource>());
    const auto pieces = seal_hls_pieces(*store_, bytes, made);
    ASSERT_GE(pieces.segment_cids.size(), 2u);
    ASSERT_TRUE(core::upsert_media_hls(*store_, cid_, pieces.manifest, pieces.init_cid, pieces.segment_cids, 1));
    first_ = pieces.segment_cids.front();
    last_ = pieces.segment_cids.back();
    last_index_ = pieces.segment_cids.size() - 1;
    for (const auto& cid : {first_, last_}) {
      auto piece = made.cache.get(cid);
      ASSERT_TRUE(piece) << "a piece of the 12 s video was not cached when sealed";
      kept_[cid] = std::move(*piece);
    }
    // The download holds the index and nothing of the last segment.
    const auto part = core::part_file_path(folder_.path(), cid_);
    const auto chunks = (plain_.size() + kCushionChunk - 1) / kCushionChunk;
    const auto present = (index_end(plain_) + kCushionChunk - 1) / kCushionChunk;
    std::string on_disk(plain_.size(), '\0');
    std::copy_n(plain_.begin(), std::min<std::uint64_t>(present * kCushionChunk, plain_.size()), on_disk.begin());
    write_text(part, on_disk);
    std::vector<std::uint8_t> flags(chunks, 0);
    std::fill_n(flags.begin(), present, 1);
    fake_->set_partial(cid_, PartialStatus{part, plain_.size(), kCushionChunk, std::move(flags), present * kCushionChunk});
  }

  void put_in_cache(const std::string& piece) {
    std::lock_guard lock(peer_cache_->mutex);
    peer_cache_->cache.put(piece, kept_.at(piece));
  }

  std::string hls(const std::string& name) const { return base() + "/hls/" + cid_ + "/" + name; }

  // The first segment played while nobody brings the whole file (no hold) makes the server work
  // out the video's layout; the playlist asked again starts a fresh playback clock.
  void warm_up() {
    put_in_cache(first_);
    ASSERT_TRUE(curl("", hls("playlist.m3u8")).head.starts_with("HTTP/1.1 200"));
    ASSERT_TRUE(curl("", hls("seg_" + first_ + ".m4s")).head.starts_with("HTTP/1.1 200"));
    ASSERT_TRUE(within_ten_seconds([&] {
      return !logs_.lines_with("Layout de " + cid_.substr(0, 16) + ": índice delante, layout listo").empty();
    })) << "the server never worked out the layout of the video's .part";
    ASSERT_TRUE(curl("", hls("playlist.m3u8")).head.starts_with("HTTP/1.1 200"));
    fake_->set_fetching(true);
  }

  void happen(HoldEvent what, int client) {
    switch (what) {
      case HoldEvent::PieceLands:
        put_in_cache(last_);
        break;
      case HoldEvent::WholeLands:
        write_text(media_root() / (cid_ + ".mime"), "video/mp4");
        write_text(media_root() / cid_, plain_);
        break;
      case HoldEvent::PlayerLeaves:
        ::shutdown(client, SHUT_WR);
        return;
      case HoldEvent::Nothing:
        return;
    }
    wake_arrival_waiters_now();
  }

  std::size_t cushion_lines() { return logs_.lines_with("retiene").size() + logs_.lines_with("suelta").size(); }

  static bool readable(int client) {
    pollfd ready{client, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }

  struct Outcome {
    std::string answer;
    milliseconds at{0};
  };

  // Asks for the last segment, then moves the clock to each deadline the server waits for, or
  // to the happening when it comes first, until the server answers or closes.
  Outcome drive(const CushionCase& c) {
    // The clock stands still until the head is read, so the script starts with the request.
    fake_->set_script(c.script, watched_->now());
    const int client = connect_client();
    const std::string name = "seg_" + last_ + ".m4s";
    const std::string request = "GET /" + key_ + "/hls/" + cid_ + "/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Time starts to move only once the head is read: its own time limit is not under test.
    EXPECT_TRUE(within_ten_seconds([&] { return !logs_.lines_with("/hls/" + cid_ + "/" + name + " range=").empty(); }));
    const auto start = watched_->now();
    auto pending = c.happens;
    bool left = false;
    const bool settled = within_ten_seconds([&] {
      if (readable(client)) return true;
      // Once the client has left, the server must end on that alone, with time standing still.
      if (left) return false;
      const auto next = watched_->next_deadline();
      if (!next) return false;  // the server is working, not waiting
      // A happening due with the server's own deadline waits for the lap that deadline starts:
      // it lands while the server waits again, and not while it looks in the cache, where a wake
      // with nobody waiting is lost and time would stand still.
      if (pending != HoldEvent::Nothing && start + c.happens_at < *next) {
        watched_->advance_to(start + c.happens_at);
        const auto verdicts = cushion_lines();
        happen(pending, client);
        left = pending == HoldEvent::PlayerLeaves;
        // What lands wakes the server, which says what it makes of it before it waits again or
        // answers: until then the deadline it waited on is stale, and moving the clock to it would
        // run ahead of the server.
        if (!left) within_ten_seconds([&] { return cushion_lines() > verdicts || readable(client); });
        pending = HoldEvent::Nothing;
      } else {
        watched_->advance_to(*next);
      }
      return false;
    });
    EXPECT_TRUE(settled) << "the server neither answered nor closed";
    Outcome outcome{{}, std::chrono::duration_cast<milliseconds>(watched_->now() - start)};
    char chunk[65'536];
    for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;) outcome.answer.append(chunk, n);
    ::close(client);
    return outcome;
  }

  static corvetail::testing::TempFolder* video_folder_;
  p2p::testing::LogCapture logs_;
  std::shared_ptr<WatchedClock> watched_ = std::make_shared<WatchedClock>();
  std::shared_ptr<CushionDownloads> fake_ = std::make_shared<CushionDownloads>();
  std::string plain_;
  std::string cid_;
  std::string first_;
  std::string last_;
  std::size_t last_index_ = 0;
  std::map<std::string, Bytes> kept_;
};

corvetail::testing::TempFolder* CushionHoldTest::video_folder_ = nullptr;

TEST_P(CushionHoldTest, HoldsWhileAStallIsProjectedAndLetsGoWhenDue) {
  const auto& c = GetParam();
  warm_up();
  if (HasFatalFailure()) return;
  if (c.piece_cached) put_in_cache(last_);
  const auto outcome = drive(c);
  EXPECT_EQ(outcome.at, c.answered_at);
  if (c.answered) {
    EXPECT_TRUE(outcome.answer.starts_with("HTTP/1.1 200 OK\r\n")) << outcome.answer.substr(0, 200);
  } else {
    EXPECT_EQ(outcome.answer, "") << "the server wrote to a player that had left";
  }
  const std::string label = "[COLCHÓN] " + cid_.substr(0, 16) + " seg#" + std::to_string(last_index_) + ":";
  const auto lines = logs_.lines_with(label);
  std::string seen;
  for (const auto& line : lines) seen += "\n  " + line;
  EXPECT_EQ(lines.size(), c.lines.size()) << seen;
  for (const auto& wanted : c.lines) {
    std::size_t holding = 0;
    for (const auto& line : lines) holding += line.find(label + " " + wanted) != std::string::npos ? 1 : 0;
    EXPECT_EQ(holding, 1u) << "\"" << wanted << "\" among the cushion's lines:" << seen;
  }
}

const std::string kRates = " con 8.0 Mbit/s (vídeo 4.0 Mbit/s)";
std::string stall_text(const char* seconds) { return std::string("parada prevista ") + seconds + " s" + kRates; }

INSTANTIATE_TEST_SUITE_P(
    Verdicts, CushionHoldTest,
    ::testing::Values(
        CushionCase{"AStallOf1Point9sIsNotHeld", {{milliseconds(0), 1.9}}, true, HoldEvent::Nothing, {}, true,
                    milliseconds(0), {"no retiene — " + stall_text("1.9")}},
        CushionCase{"AStallOf2sHoldsUntilTheEstimateReachesMinusOne",
                    {{milliseconds(0), 2.0}, {milliseconds(1'000), -0.9}, {milliseconds(1'500), -1.0}}, true,
                    HoldEvent::Nothing, {}, true, milliseconds(1'500),
                    {"retiene — " + stall_text("2.0"), "suelta tras 1500 ms — " + stall_text("-1.0")}},
        CushionCase{"AHoldEndsThirtySecondsAfterItBegan", {{milliseconds(0), 5.0}}, true, HoldEvent::Nothing, {}, true,
                    milliseconds(30'000), {"retiene — " + stall_text("5.0"), "suelta tras 30000 ms — tope"}},
        CushionCase{"TheWholeFileLandingReleasesTheHold", {{milliseconds(0), 5.0}}, true, HoldEvent::WholeLands,
                    milliseconds(2'000), true, milliseconds(2'000),
                    {"retiene — " + stall_text("5.0"), "suelta tras 2000 ms — el completo aterrizó"}},
        // Held 90 s before it landed: 5 s of the 100 s hold limit are left for the rest.
        CushionCase{"ARequestHeld90sKeepsFiveSecondsBeforeItsLimit", {{milliseconds(0), 5.0}}, false,
                    HoldEvent::PieceLands, milliseconds(90'000), true, milliseconds(95'000),
                    {"retiene — " + stall_text("5.0"), "suelta tras 5000 ms — tope"}},
        CushionCase{"ARequestHeld96sIsSentAtOnce", {{milliseconds(0), 5.0}}, false, HoldEvent::PieceLands,
                    milliseconds(96'000), true, milliseconds(96'000),
                    {"no retiene — " + stall_text("5.0") + " (sin tiempo antes del tope de la espera)"}},
        CushionCase{"APlayerLeavingTheHoldGetsNothing", {{milliseconds(0), 5.0}}, true, HoldEvent::PlayerLeaves,
                    milliseconds(1'000), false, milliseconds(1'000),
                    {"retiene — " + stall_text("5.0"), "el reproductor se fue tras 1000 ms (FIN)"}}),
    [](const ::testing::TestParamInfo<CushionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvetail::app::testing
