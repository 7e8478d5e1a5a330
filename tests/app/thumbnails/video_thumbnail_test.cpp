// Video thumbnails of files made at test time by ffmpeg, checked against ffmpeg's own frame at
// the same time reduced by the same area method: the frame near 1 s (the middle of a short
// video), the declared rotation, the sizes and qualities, stored objects plain and sealed with
// no plaintext written anywhere, what is not a video, frames declared too large, and the limit
// of two decodings at once.
#include "app/thumbnails/video_thumbnail.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

#include "app/thumbnails/decode_gate.hpp"
#include "core/crypto/media_object.hpp"
#include "tests/app/thumbnails/declared_frame_size.hpp"
#include "tests/app/thumbnails/folder_watch.hpp"
#include "tests/app/thumbnails/third_decoding.hpp"
#include "tests/app/thumbnails/thumbnail_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using testing::read_file;
using testing::write_file;

/// Points TMPDIR, and with it the process's temporary folder, elsewhere for its lifetime.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderOverride() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

class VideoThumbnailTest : public testing::ThumbnailFixture {
 protected:
  /// An H.264 video of ffmpeg's moving test pattern.
  std::filesystem::path video(const std::string& name, const std::string& size, const std::string& seconds) {
    make("ffmpeg -v error -y -f lavfi -i " + smooth_pattern(size) + " -t " + seconds +
         " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + path(name).string());
    return path(name);
  }

  /// ffmpeg's frame at `at` seconds (turned upright as ffmpeg shows it), reduced by area
  /// averaging to `size`.
  std::filesystem::path reference(const std::filesystem::path& source, const std::string& at,
                                  const std::string& size) {
    const auto out = path("reference-" + source.filename().string() + "-" + at + ".png");
    make("ffmpeg -v error -y -ss " + at + " -i " + source.string() + " -frames:v 1 -vf scale=" + size +
         ":flags=area " + out.string());
    return out;
  }

  /// The thumbnail written beside the other files, for ImageMagick and ffmpeg to read.
  std::filesystem::path keep(const Bytes& jpeg, const std::string& name) {
    write_file(path(name), jpeg);
    return path(name);
  }
};

TEST_F(VideoThumbnailTest, TheFrameNearOneSecondOrTheMiddleOfAShortVideo) {
  struct Case {
    std::string name, seconds, frame_at, not_at;
  };
  const Case cases[] = {{"ten.mp4", "10", "1", "0"}, {"short.mp4", "1.2", "0.6", "0"}, {"ten.mkv", "10", "1", "0"}};
  for (const auto& c : cases) {
    const auto source = video(c.name, "320x240", c.seconds);
    const auto thumb = make_video_thumbnail(source, "video/mp4", 200, 75);
    ASSERT_TRUE(thumb) << c.name;
    const auto written = keep(*thumb, c.name + ".jpg");
    EXPECT_EQ(identify(written, "%m %w %h %Q %[colorspace]"), "JPEG 200 150 75 sRGB") << c.name;
    EXPECT_GE(psnr(written, reference(source, c.frame_at, "200:150")), 30.0) << c.name << " at " << c.frame_at;
    EXPECT_LT(psnr(written, reference(source, c.not_at, "200:150")), 30.0) << c.name << ": not the first frame";
  }
}

TEST_F(VideoThumbnailTest, ARotatedVideoIsTurnedUpright) {
  const auto upright = video("wide.mp4", "1920x1080", "2");
  const auto turned = path("turned.mp4");
  make("ffmpeg -v error -y -i " + upright.string() + " -c copy -metadata:s:v:0 rotate=90 " + turned.string());
  struct Case {
    std::uint32_t side;
    std::uint8_t quality;
    int width, height;
  };
  for (const Case c : {Case{200, 75, 113, 200}, Case{500, 85, 281, 500}}) {
    const auto thumb = make_video_thumbnail(turned, "video/mp4", c.side, c.quality);
    ASSERT_TRUE(thumb) << c.side;
    const auto written = keep(*thumb, "turned-" + std::to_string(c.side) + ".jpg");
    EXPECT_EQ(identify(written, "%w %h %Q"), fmt::format("{} {} {}", c.width, c.height, c.quality));
    EXPECT_GE(psnr(written, reference(turned, "1", fmt::format("{}:{}", c.width, c.height))), 30.0)
        << "turned the way ffmpeg shows it";
  }
  const auto unturned = make_video_thumbnail(upright, "video/mp4", 200, 75);
  ASSERT_TRUE(unturned);
  EXPECT_EQ(identify(keep(*unturned, "wide.jpg"), "%w %h"), "200 113");
}

TEST_F(VideoThumbnailTest, ASmallFrameIsNeverEnlarged) {
  const auto thumb = make_video_thumbnail(video("small.mp4", "160x120", "2"), "video/mp4", 200, 75);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(identify(keep(*thumb, "small.jpg"), "%w %h"), "160 120");
}

TEST_F(VideoThumbnailTest, StoredObjectsPlainAndSealedWithNoPlaintextWritten) {
  const auto source = video("source.mp4", "320x240", "3");
  const Bytes plain = read_file(source);
  const auto expected = make_video_thumbnail(source, "video/mp4", 200, 75);
  ASSERT_TRUE(expected);

  const auto data = path("data");
  const auto media_root = data / "media";
  std::filesystem::create_directories(media_root);
  const auto sealed = core::encrypt_convergent(plain);
  const std::string sealed_cid = core::media_cid(sealed.sealed);
  write_file(media_root / sealed_cid, sealed.sealed);
  // A plain object named only by its id, with no extension to tell its type.
  const std::string plain_cid(64, 'a');
  write_file(media_root / plain_cid, plain);
  const core::MediaLookup sealed_object{data, media_root, sealed_cid, std::nullopt};

  // The process's temporary folder is one of the test's own, since other programs write to
  // the machine's at any time.
  const auto temporary = path("tmp");
  std::filesystem::create_directories(temporary);
  const TemporaryFolderOverride temporary_folder(temporary);
  ASSERT_EQ(std::filesystem::temp_directory_path(), temporary);
  testing::FolderWatch watch;
  for (const auto& watched : {data, media_root, folder.path(), temporary, std::filesystem::current_path()}) {
    ASSERT_TRUE(watch.watch(watched)) << watched.string();
  }
  write_file(temporary / "probe", to_bytes("x"));
  ASSERT_EQ(watch.appeared(), std::vector<std::string>{(temporary / "probe").string()}) << "the watch sees files";

  // Decoding is exact: the same frame gives the same JPEG whichever way it was read.
  EXPECT_TRUE(stored_video_thumbnail(sealed_object, "video/mp4", sealed.key_hex, 200, 75) == expected) << "sealed";
  EXPECT_TRUE(stored_video_thumbnail({data, media_root, plain_cid, std::nullopt}, "video/quicktime", std::nullopt,
                                     200, 75) == expected)
      << "plain, without an extension";
  EXPECT_TRUE(video_thumbnail_from_bytes(sealed_cid, plain, "video/mp4", 200, 75) == expected) << "in memory";

  std::string wrong_key = sealed.key_hex;
  wrong_key[0] = wrong_key[0] == '0' ? '1' : '0';
  EXPECT_FALSE(stored_video_thumbnail(sealed_object, "video/mp4", wrong_key, 200, 75)) << "a key that does not open it";
  EXPECT_FALSE(stored_video_thumbnail(sealed_object, "video/mp4", std::string("zz"), 200, 75)) << "not a key";
  EXPECT_FALSE(stored_video_thumbnail(sealed_object, "video/mp4", std::nullopt, 200, 75)) << "sealed read as plain";
  EXPECT_FALSE(stored_video_thumbnail({data, media_root, std::string(64, 'b'), std::nullopt}, "video/mp4",
                                      std::nullopt, 200, 75))
      << "no such object";
  EXPECT_EQ(watch.appeared(), std::vector<std::string>{}) << "no file was written";
}

TEST_F(VideoThumbnailTest, WhatIsNotAVideoGivesNothing) {
  make("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240 -frames:v 1 " + path("picture.png").string());
  make("ffmpeg -v error -y -f lavfi -i sine=frequency=440 -t 2 " + path("sound.m4a").string());
  const auto source = video("inside.mp4", "320x240", "2");
  // A playlist naming a local file: the decoder must not follow it.
  write_file(path("playlist.mp4"), to_bytes("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + source.string() +
                                            "\n#EXT-X-ENDLIST\n"));
  Bytes noise(100'000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  write_file(path("noise.mp4"), noise);
  const Bytes whole = read_file(source);
  write_file(path("cut.mp4"), Bytes(whole.begin(), whole.begin() + whole.size() / 3));
  for (const char* name : {"picture.png", "sound.m4a", "playlist.mp4", "noise.mp4", "cut.mp4", "missing.mp4"}) {
    EXPECT_FALSE(make_video_thumbnail(path(name), "video/mp4", 200, 75)) << name;
  }
  EXPECT_FALSE(video_thumbnail_from_bytes("cid", {}, "video/mp4", 200, 75)) << "no bytes";
}

// A clip of a few kilobytes whose H.264 header declares 16000 × 16000 frames, beyond every
// level of the standard: refused before such a frame is allocated, in memory (as the sender
// makes its thumbnail) as from its file (as a receiver does).
TEST_F(VideoThumbnailTest, FramesDeclaredLargerThanAnyLevelAllowsAreRefusedBeforeDecoding) {
  make("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=25 -t 2 -c:v libx264 -profile:v baseline "
       "-pix_fmt yuv420p " + path("small.mp4").string());
  const Bytes small = read_file(path("small.mp4"));
  ASSERT_TRUE(video_thumbnail_from_bytes("small", small, "video/mp4", 200, 75)) << "the clip as made";
  ASSERT_EQ(testing::with_declared_frame_size(small, 64, 64), small) << "rewritten at its own size, it is unchanged";
  const auto huge = testing::with_declared_frame_size(small, 16000, 16000);
  ASSERT_TRUE(huge);
  write_file(path("huge.mp4"), *huge);
  p2p::testing::LogCapture log;
  EXPECT_FALSE(video_thumbnail_from_bytes("huge", *huge, "video/mp4", 200, 75)) << "in memory";
  EXPECT_FALSE(make_video_thumbnail(path("huge.mp4"), "video/mp4", 200, 75)) << "from its file";
  EXPECT_EQ(log.lines_with("frames of 16000x16000 are too large").size(), 2u);
}

TEST_F(VideoThumbnailTest, AThirdDecodingWaitsUntilOneOfTwoLeaves) {
  const auto source = video("gate.mp4", "320x240", "2");
  DecodeGate& gate = video_decode_gate();
  std::optional<DecodeGate::Pass> first(gate.enter());
  const DecodeGate::Pass second = gate.enter();
  testing::expect_third_decoding_waits(
      gate, [&] { return make_video_thumbnail(source, "video/mp4", 200, 75); }, [&] { first.reset(); });
}

}  // namespace
}  // namespace corvetail::app
