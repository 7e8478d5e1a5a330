// The bootstrap scan over a real store: which references a message gives (and with which MIME
// type), the author as the hint, what is stored already, the role switched off mid-pass, a
// closed ingest, and the cadence of 30 s then 1,800 s.
#include "app/downloads/lethe/lethe_bootstrap_scan.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/store/lethe_fragments.hpp"
#include "core/store/message_media_refs.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class LetheBootstrapScanTest : public core::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    settings_->set({true, 0, {}});
  }
  /// A message row naming media; `sender` as stored.
  void message(const std::string& id, std::int64_t at, const Bytes& sender, const std::string& media,
               const std::string& type, const std::string& thumb = "", const std::string& init = "",
               const std::string& segments = "") {
    auto writer = store().lock_writer();
    auto statement = writer->prepare(
        "INSERT INTO messages (id, group_id, sender_peer_id, timestamp, media_cid, media_type, thumb_cid, hls_init_cid, "
        "hls_segment_cids) VALUES (?1, 'g', ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind_all(id, ByteView(sender), at, media, type, thumb, init, segments));
    ASSERT_TRUE(statement->step());
  }
  LetheBootstrapParts parts() { return {core::SqliteStorePtr(std::shared_ptr<void>(), &store()), settings_, tx_, timers_}; }
  void run() {
    io_.restart();
    io_.poll();
  }
  std::vector<IngestRequest> taken() {
    std::vector<IngestRequest> out;
    while (auto request = rx_.try_recv()) out.push_back(std::move(*request));
    run();
    return out;
  }

  asio::io_context io_;
  std::shared_ptr<p2p::ManualTimerSource> timers_ = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<LetheSettingsCell> settings_ = std::make_shared<LetheSettingsCell>();
  std::pair<p2p::Sender<IngestRequest>, p2p::Receiver<IngestRequest>> queue_ = p2p::channel<IngestRequest>(32);
  p2p::Sender<IngestRequest>& tx_ = queue_.first;
  p2p::Receiver<IngestRequest>& rx_ = queue_.second;
};

// A video with its thumbnail, init piece and three segments gives six requests; an empty media
// type reads as "application/octet-stream"; sender bytes that are no peer id give no hint.
TEST_F(LetheBootstrapScanTest, EachPieceOfAMessageGoesToTheIngestWithItsTypeAndItsAuthor) {
  p2p::testing::LogCapture log(spdlog::level::info);
  const auto author = p2p::PeerId::random();
  message("m1", 1, author.to_bytes(), "v1", "video/mp4", "t1", "i1", "s1,s2,s3");
  message("m2", 2, Bytes{1, 2, 3}, "f1", "");
  message("m3", 3, author.to_bytes(), "kept", "image/png");
  core::testing::ok(core::insert_lethe_fragment(store(), "kept", "image/png", 1, "", 0));
  p2p::spawn(io_, p2p::boxed(lethe_bootstrap_scan(parts())));
  run();
  timers_->advance(29s);
  run();
  EXPECT_TRUE(taken().empty()) << "30 s after start";
  timers_->advance(1s);
  run();
  const auto from_author = [&](const char* cid, const char* mime) {
    return IngestRequest{author, std::nullopt, cid, std::string(mime)};
  };
  EXPECT_EQ(taken(), (std::vector<IngestRequest>{from_author("v1", "video/mp4"), from_author("t1", "image/jpeg"),
                                                  from_author("i1", "video/mp4"), from_author("s1", "video/mp4"),
                                                  from_author("s2", "video/mp4"), from_author("s3", "video/mp4"),
                                                  {std::nullopt, std::nullopt, "f1", "application/octet-stream"}}));
  EXPECT_EQ(log.lines_with("[LETHE-BOOTSTRAP] local scan complete: 7 enqueued, 1 already stored, of 8 in messages").size(), 1u);
  timers_->advance(1799s);
  run();
  EXPECT_TRUE(taken().empty());
  timers_->advance(1s);
  run();
  EXPECT_EQ(taken().size(), 7u) << "the next pass walks everything again";
}

// Room for 32: the scan waits for the ingest instead of losing references, and stops without
// its summary when the role is switched off meanwhile; a closed queue ends it with a warning.
TEST_F(LetheBootstrapScanTest, TheScanWaitsForRoomStopsWhenTheRoleGoesOffAndWhenTheIngestIsGone) {
  p2p::testing::LogCapture log(spdlog::level::info);
  for (int i = 0; i < 40; ++i) message("m" + std::to_string(i), i, {}, "c" + std::to_string(i), "image/jpeg");
  auto held = parts();
  p2p::spawn(io_, p2p::boxed(run_lethe_bootstrap_pass(held)));
  run();
  settings_->set({false, 0, {}});
  EXPECT_EQ(taken().size(), 32u);
  EXPECT_EQ(taken().size(), 1u) << "the reference that waited for room";
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(log.lines_with("local scan complete").empty());

  settings_->set({true, 0, {}});
  rx_.close();
  p2p::spawn(io_, p2p::boxed(run_lethe_bootstrap_pass(held)));
  run();
  EXPECT_EQ(log.lines_with("[LETHE-BOOTSTRAP] ingest receiver gone, aborting scan").size(), 1u);
  EXPECT_EQ(log.lines_with("local scan complete: 0 enqueued, 0 already stored, of 40 in messages").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::downloads
