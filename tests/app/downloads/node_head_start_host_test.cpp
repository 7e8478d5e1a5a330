// The node's head-start host over real partial downloads: a video made by ffmpeg, its ".part"
// held by a live part writer, its start worked out by the media server's layout code once the
// bytes are on disk, and nothing decided while they are missing but the bytes it lacks asked
// through the seek router.
#include "app/downloads/seeking/node_head_start_host.hpp"

#include <gtest/gtest.h>

#include "app/downloads/lane_records.hpp"
#include "app/downloads/part_writer/part_writer.hpp"
#include "app/runtime/block_on.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "tests/app/media_server/segments/hls_video_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class NodeHeadStartHostTest : public app::testing::HlsVideoTest {
 protected:
  std::optional<core::HlsLayout> derive(HeadStartHost& host, const std::string& cid) {
    auto layout = block_on(host.derive_hls_layout(cid), 30s);
    EXPECT_TRUE(layout) << "the layout's answer did not come within 30 s";
    return layout ? std::move(*layout) : std::nullopt;
  }
  HeadStartState outcome(HeadStartHost& host, const std::string& cid) {
    const auto layout = derive(host, cid);
    return head_start_outcome(layout, layout ? std::nullopt : host.layout_failure(cid), host.partial_total_size(cid),
                              layout && host.sealed(cid));
  }
};

TEST_F(NodeHeadStartHostTest, AVideoStillDownloadingHasItsStartWorkedOutOnceItsBytesAreThere) {
  make("-movflags +faststart");
  const auto plain = publish(false);
  const auto sealed = publish(true);
  const auto account = folder_ / "data";
  downloads::testing::TestPartWriters writers;  // outlives the jobs: waits for their writers to end
  writers.registry = part_writer_registry();
  LaneRecords lanes;
  auto host = node_head_start_host(account, store, lanes.seek_router, clock);

  EXPECT_FALSE(host.partial_total_size(plain.cid)) << "no download under way";
  EXPECT_FALSE(derive(host, plain.cid));

  const auto plain_bytes = core::testing::read_file(plain.file);
  auto whole = downloads::testing::job_over_part_file(writers.registry, account, plain.cid, plain_bytes,
                                                      plain_bytes.size(), true);
  EXPECT_EQ(host.partial_total_size(plain.cid), plain_bytes.size());
  EXPECT_FALSE(host.sealed(plain.cid));
  const auto layout = derive(host, plain.cid);
  ASSERT_TRUE(layout);
  const auto ready = outcome(host, plain.cid);
  ASSERT_TRUE(std::holds_alternative<head_start::Ready>(ready));
  const auto& start = std::get<head_start::Ready>(ready);
  EXPECT_TRUE(start.index_at_front);
  ASSERT_EQ(start.ranges.size(), 2u);
  EXPECT_EQ(start.ranges[0].first, 0u);
  EXPECT_EQ(start.ranges[1], layout->segment_ranges[0]);

  // Sealed, with none of its bytes written yet: nothing is decided, it is asked again later, and
  // the head start's plan is told where the layout begins.
  const auto sealed_size = std::filesystem::file_size(sealed.file);
  auto empty = downloads::testing::job_over_part_file(writers.registry, account, sealed.cid, {}, sealed_size, false);
  EXPECT_TRUE(host.sealed(sealed.cid));
  EXPECT_EQ(host.partial_total_size(sealed.cid), sealed_size);
  EXPECT_TRUE(std::holds_alternative<head_start::Pending>(outcome(host, sealed.cid)));
  EXPECT_FALSE(host.layout_failure(sealed.cid));
  const auto wanted = lanes.seek_router->seek_router_recent(sealed.cid, clock->now());
  ASSERT_TRUE(wanted);
  ASSERT_FALSE(wanted->empty());
  EXPECT_EQ(wanted->front().first, 0u);
}

}  // namespace
}  // namespace corvetail::app::downloads
