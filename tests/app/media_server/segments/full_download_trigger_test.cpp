/*
 * Checks when a request for a whole video goes out and how download progress is condensed into a
 * comparable string. The fixture joins a manual clock, a fake download view and a recorder of
 * wishes into one context, so time passes only when a test advances it. Tests change the fake
 * after construction, and the context sees the change because both hold the same object.
 */
#include "app/media_server/segments/full_download_trigger.hpp"

#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"
#include "tests/app/media_server/recording_media_wishes.hpp"
#include "tests/app/media_server/segments/fake_download_view.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

class FullDownloadTrigger : public ::testing::Test {
 protected:
  FullDownloadTrigger() {
    context = make_hls_segments_context(folder.path(), folder.path() / "media", core::open_store(folder.path() / "db").value(),
                                      std::make_shared<MediaPeerCache>(clock), clock);
    context.downloads = downloads;
  }
  corvetail::testing::TempFolder folder;
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<testing::FakeDownloadView> downloads = std::make_shared<testing::FakeDownloadView>();
  HlsSegmentsContext context;
  testing::RecordingMediaWishes wishes;
};

TEST_F(FullDownloadTrigger, OneRequestPerVideoEveryThirtySecondsAndNoneWhileItIsBrought) {
  p2p::testing::LogCapture log;
  request_full_download(context, wishes, "video", "segment");
  clock->advance(std::chrono::seconds(5));
  request_full_download(context, wishes, "video", "segment");
  // The second request came 5 s after the first and added no call and no log line.
  EXPECT_EQ(wishes.calls(), std::vector<std::string>{"whole video"});
  EXPECT_EQ(log.lines_with("[HLS-SERVER] Segment segment: nadie trae el completo de video — disparando su descarga").size(), 1u);
  // 5 + 26 puts the clock 31 s past the first request, just over the thirty second limit.
  clock->advance(std::chrono::seconds(26));
  request_full_download(context, wishes, "video", "segment");
  EXPECT_EQ(wishes.calls().size(), 2u);
  // This video has no earlier request to hold it back, so the unchanged count comes from the fetch
  // already running.
  downloads->fetching_whole = "other";
  request_full_download(context, wishes, "other", "segment");
  EXPECT_EQ(wishes.calls().size(), 2u);
}

TEST_F(FullDownloadTrigger, TheFingerprintIsThePresenceMapAndTheBytesReceived) {
  EXPECT_EQ(partial_progress_fingerprint(context, "video"), std::nullopt);
  downloads->downloading = "video";
  downloads->status = PartialStatus{.part_path = "p", .total_size = 9, .chunk_size = 1,
                                    .chunk_map = std::vector<std::uint8_t>{1, 0, 1, 1, 0, 0, 0, 0, 1}, .bytes_received = 1};
  // Flags are packed eight to a byte, first flag in the high bit: 10110000 gives b0, and the ninth
  // flag, padded with zeros to 10000000, gives 80. The received byte count follows the bar.
  EXPECT_EQ(partial_progress_fingerprint(context, "video"), "b080|1");
  downloads->status->chunk_map.reset();
  EXPECT_EQ(partial_progress_fingerprint(context, "video"), "|1");
}

}  // namespace
}  // namespace corvetail::app
