// HLS plans of real H.264/AAC files, checked by ffmpeg's own readers: the playlist plays
// without an error, every piece is named by its SHA-256, and the video stream keeps every
// packet and every decoded picture of the original.
#include <gtest/gtest.h>

#include <sstream>

#include "core/media/hls_layout.hpp"
#include "core/media/hls_plan.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::read_file;
using testing::run_command;
using testing::write_file;

class HlsFfmpeg : public testing::MediaFolderTest {
 protected:
  // Writes the pieces under the names the playlist gives them; returns the playlist's path.
  std::string write_plan(const HlsPlan& plan) {
    write_file(path("init_" + plan.init_hash + ".mp4"), plan.init);
    for (std::size_t k = 0; k < plan.segments.size(); ++k) {
      write_file(path("seg_" + plan.segment_hashes[k] + ".m4s"), plan.segments[k].bytes);
    }
    write_file(path("playlist.m3u8"), as_bytes(plan.playlist));
    return path("playlist.m3u8");
  }

  static std::string video_packets(const std::string& file) {
    return run_command("ffprobe -v error -select_streams v:0 -show_entries packet=size,duration,flags -of csv=p=0 " + file);
  }

  // The md5 column of ffmpeg's frame checksums of the first video stream.
  static std::vector<std::string> picture_checksums(const std::string& file) {
    std::istringstream lines(run_command("ffmpeg -v error -i " + file + " -map 0:v:0 -f framemd5 - 2>/dev/null"));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      out.push_back(line.substr(line.rfind(',') + 2));
    }
    return out;
  }
};

TEST_F(HlsFfmpeg, TenSecondVideoPlaysWithEveryPacketAndPictureOfTheOriginal) {
  const std::string original = make_video("video.mp4", 10);
  const Bytes file = read_file(original);
  const auto plan = build_hls_plan(file);
  ASSERT_TRUE(plan) << plan.error().message;
  const std::string playlist = write_plan(*plan);

  EXPECT_EQ(run_command("ffmpeg -v error -i " + playlist + " -f null - 2>&1"), "");
  EXPECT_EQ(run_command("cd " + folder_.string() + " && sha256sum init_*.mp4 | cut -c1-64"), plan->init_hash + "\n");
  for (const std::string& hash : plan->segment_hashes) {
    EXPECT_EQ(run_command("sha256sum " + path("seg_" + hash + ".m4s") + " | cut -c1-64"), hash + "\n");
  }
  EXPECT_NE(plan->playlist.find("#EXT-X-TARGETDURATION:4\n"), std::string::npos);
  ASSERT_EQ(plan->segments.size(), 3u);
  const char* const extinf[] = {"#EXTINF:4.000000,\nseg_", "#EXTINF:4.000000,\nseg_", "#EXTINF:2.000000,\nseg_"};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NE(plan->playlist.find(extinf[k] + plan->segment_hashes[k]), std::string::npos) << plan->playlist;
  }

  const std::string packets = video_packets(original);
  EXPECT_EQ(std::count(packets.begin(), packets.end(), '\n'), 250);
  EXPECT_EQ(video_packets(playlist), packets);
  const auto pictures = picture_checksums(original);
  EXPECT_EQ(pictures.size(), 250u);
  EXPECT_EQ(picture_checksums(playlist), pictures);

  const auto again = build_hls_plan(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->init, plan->init);
  EXPECT_EQ(again->playlist, plan->playlist);
  ASSERT_EQ(again->segments.size(), plan->segments.size());
  for (std::size_t k = 0; k < plan->segments.size(); ++k) EXPECT_EQ(again->segments[k].bytes, plan->segments[k].bytes);
}

// A minute of tiny video keeps tens of kilobytes of emptied sample-table bodies in the init's
// moov; a reader that walks boxes by their sizes must still reach the mvex behind them and
// decode every fragment that follows. The pieces are read joined, not through the playlist:
// Debian's ffmpeg 5.1 HLS reader sends an init longer than its 32 KiB read buffer again from the
// start on every read, so past that size it never reaches the mvex of any init.

// The plan of a file read by ranges, as a send reads its stored video: the same pieces as the
// plan of the file in memory, with each segment handed over as it is cut.
TEST_F(HlsFfmpeg, AVideoReadByRangesGivesTheSamePlan) {
  const Bytes file = read_file(make_video("video.mp4", 10));
  const auto whole = build_hls_plan(file);
  ASSERT_TRUE(whole) << whole.error().message;
  std::uint64_t largest_read = 0;
  const RangeRead disk = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    largest_read = std::max<std::uint64_t>(largest_read, out.size());
    return memory_range_read(file)(offset, out);
  };
  std::vector<Bytes> cut;
  const auto plan = build_hls_plan(file.size(), windowed_range_read(disk, file.size(), 4096), UINT64_MAX,
                                   [&](Bytes segment) { cut.push_back(std::move(segment)); });
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->init, whole->init);
  EXPECT_EQ(plan->playlist, whole->playlist);
  ASSERT_EQ(cut.size(), whole->segments.size());
  for (std::size_t k = 0; k < cut.size(); ++k) EXPECT_EQ(cut[k], whole->segments[k].bytes) << k;
  const auto moov = find_box(*top_level_boxes(file), "moov");
  EXPECT_LT(largest_read, file.size() / 4) << "the file is never read whole";

  const auto capped = build_hls_plan(file.size(), disk, moov->size, nullptr);
  ASSERT_FALSE(capped);
  EXPECT_TRUE(capped.error().message.ends_with("más de lo que se lee en memoria")) << capped.error().message;
}
TEST_F(HlsFfmpeg, LongVideoInitThenEveryFragmentDecodesAsTheOriginal) {
  const std::string original = make_video("long.mp4", 60, "-s 32x32 -b:v 8k");
  const auto plan = build_hls_plan(read_file(original));
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_GT(plan->init.size(), 32u * 1024) << "the fixture should leave long table bodies in the init";
  Bytes fragmented = plan->init;
  for (const HlsSegment& segment : plan->segments) append(fragmented, segment.bytes);
  const std::string joined = path("joined.mp4");
  write_file(joined, fragmented);

  EXPECT_EQ(run_command("ffmpeg -v error -i " + joined + " -f null - 2>&1"), "");
  const std::string packets = video_packets(original);
  EXPECT_EQ(std::count(packets.begin(), packets.end(), '\n'), 1500);
  EXPECT_EQ(video_packets(joined), packets);
  EXPECT_EQ(picture_checksums(joined), picture_checksums(original));
}

TEST_F(HlsFfmpeg, LayoutPiecesEqualThePlanFromBoxesAndFromAPrefix) {
  const Bytes file = read_file(make_video("video.mp4", 10));
  const auto plan = build_hls_plan(file);
  ASSERT_TRUE(plan) << plan.error().message;
  const auto boxes = top_level_boxes(file);
  ASSERT_TRUE(boxes);
  const BoxHeader ftyp = *find_box(*boxes, "ftyp");
  const BoxHeader moov = *find_box(*boxes, "moov");
  ASSERT_GT(moov.start, find_box(*boxes, "mdat")->start) << "ffmpeg's default file has its moov behind the mdat";

  const auto layout = hls_layout_from_boxes(BoxAt{ftyp.start, box_bytes(file, ftyp)}, BoxAt{moov.start, box_bytes(file, moov)},
                                            file.size());
  ASSERT_TRUE(layout) << layout.error().message;
  Bytes boxes_bytes(box_bytes(file, ftyp).begin(), box_bytes(file, ftyp).end());
  append(boxes_bytes, box_bytes(file, moov));
  EXPECT_EQ(hls_init_from_prefix(*layout, boxes_bytes), plan->init);
  ASSERT_EQ(layout->segment_ranges.size(), plan->segments.size());
  for (std::size_t k = 0; k < plan->segments.size(); ++k) {
    const auto [start, end] = layout->segment_ranges[k];
    const ByteView exact = ByteView(file).subspan(start, end - start);
    const auto segment = build_hls_segment(*layout, k, exact, start);
    ASSERT_TRUE(segment) << k;
    EXPECT_EQ(segment->bytes, plan->segments[k].bytes) << k;
    EXPECT_FALSE(build_hls_segment(*layout, k, exact.first(exact.size() - 1), start)) << k;
  }
  EXPECT_FALSE(build_hls_segment(*layout, plan->segments.size(), file, 0));

  // The same file with its moov first: a prefix that ends inside the moov is not enough, one
  // that holds it gives the same pieces.
  const Bytes fast = read_file(make_video("fast.mp4", 10, "-movflags +faststart"));
  const auto fast_plan = build_hls_plan(fast);
  ASSERT_TRUE(fast_plan);
  const BoxHeader fast_moov = *find_box(*top_level_boxes(fast), "moov");
  const ByteView fast_view(fast);
  EXPECT_EQ(parse_mp4_prefix(fast_view.first(fast_moov.end() - 1), fast.size()).error().message, "moov no cabe en el prefijo");
  const auto prefix_layout = parse_mp4_prefix(fast_view.first(fast_moov.end()), fast.size());
  ASSERT_TRUE(prefix_layout) << prefix_layout.error().message;
  EXPECT_EQ(hls_needed_ranges(*prefix_layout), (std::vector<FileRange>{{0, fast_moov.end()}}));
  EXPECT_EQ(hls_needed_bytes(*prefix_layout), fast_moov.end());
  EXPECT_FALSE(hls_init_from_prefix(*prefix_layout, fast_view.first(fast_moov.end() - 1)));
  EXPECT_EQ(hls_init_from_prefix(*prefix_layout, fast_view.first(fast_moov.end())), fast_plan->init);
}

TEST_F(HlsFfmpeg, DisplaySizesAreFfprobesWithTheDisplayMatrixApplied) {
  const std::string plain = make_video("plain.mp4", 1);
  const std::string turned = path("turned.mp4");
  ASSERT_TRUE(testing::run_quietly("ffmpeg -v error -y -i " + plain + " -c copy -metadata:s:v:0 rotate=90 " + turned));
  for (const std::string& file : {plain, turned}) {
    // ffprobe gives the coded width and height, then the rotation of the display matrix.
    std::istringstream fields(run_command("ffprobe -v error -select_streams v:0 -show_entries "
                                          "stream=width,height:stream_side_data=rotation -of csv=p=0 " + file));
    std::uint32_t width = 0, height = 0;
    int rotation = 0;
    char comma = 0;
    fields >> width >> comma >> height;
    if (fields >> comma) fields >> rotation;
    if (rotation == 90 || rotation == -90 || rotation == 270 || rotation == -270) std::swap(width, height);
    const auto size = mp4_video_dimensions(read_file(file));
    ASSERT_TRUE(size) << file;
    EXPECT_EQ(*size, (PictureSize{width, height})) << file;
  }
  EXPECT_EQ(*mp4_video_dimensions(read_file(turned)), (PictureSize{240, 320}));
}

}  // namespace
}  // namespace corvetail::core
