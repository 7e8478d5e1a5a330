// Picture thumbnails of files made at test time, read back by ImageMagick: sizes, grey and
// colour, alpha dropped, the orientation tag ignored, the qualities the callers pass, what is
// not a picture, the limit on a decoded picture's size and on decodings at once.
#include "app/thumbnails/image_thumbnail.hpp"

#include <gtest/gtest.h>

#include "app/thumbnails/decode_gate.hpp"
#include "app/thumbnails/image_decode.hpp"
#include "app/thumbnails/picture_header.hpp"
#include "tests/app/thumbnails/third_decoding.hpp"
#include "tests/app/thumbnails/thumbnail_fixture.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::app {
namespace {

using testing::read_file;

class ImageThumbnailTest : public testing::ThumbnailFixture {
 protected:
  /// A picture of ffmpeg's test pattern, in the format its name says (and the pixel format
  /// given, else the format's default).
  Bytes pattern(const std::string& name, int width, int height, const std::string& pixel_format = "") {
    make("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
         " -frames:v 1 " + (pixel_format.empty() ? "" : "-pix_fmt " + pixel_format) + " " + path(name).string());
    return read_file(path(name));
  }
};

TEST_F(ImageThumbnailTest, FitsTheSquareInEveryFormat) {
  struct Case {
    std::string name;
    int width, height;
    std::uint32_t side;
    std::string size;
  };
  const Case cases[] = {
      {"wide.png", 1000, 500, 200, "200 100"}, {"small.png", 100, 50, 200, "200 100"},
      {"thin.png", 3000, 2, 200, "200 1"},     {"photo.jpg", 640, 960, 500, "333 500"},
      {"pattern.webp", 400, 300, 200, "200 150"}, {"first.gif", 300, 600, 400, "200 400"},
  };
  for (const auto& c : cases) {
    const auto thumb = make_image_thumbnail(pattern(c.name, c.width, c.height), c.side, 75);
    ASSERT_TRUE(thumb) << c.name;
    EXPECT_EQ(identify_bytes(*thumb, "out-" + c.name + ".jpg", "%m %w %h"), "JPEG " + c.size) << c.name;
  }
  make("convert -size 3000x1 gradient:red-blue " + path("line.png").string());
  const auto line = make_image_thumbnail(read_file(path("line.png")), 200, 75);
  ASSERT_TRUE(line);
  EXPECT_EQ(identify_bytes(*line, "line.jpg", "%w %h"), "200 1") << "never a zero side";
}

TEST_F(ImageThumbnailTest, TheCallersQualitiesAreTheJpegQualities) {
  const Bytes picture = pattern("source.png", 800, 600);
  const std::tuple<std::uint32_t, std::uint8_t, std::string> cases[] = {
      {200, 75, "200 150 75"}, {500, 85, "500 375 85"}, {400, 55, "400 300 55"}};
  for (const auto& [side, quality, expected] : cases) {
    const auto thumb = make_image_thumbnail(picture, side, quality);
    ASSERT_TRUE(thumb) << side;
    EXPECT_EQ(identify_bytes(*thumb, "q.jpg", "%w %h %Q"), expected);
    EXPECT_EQ(identify_bytes(*thumb, "q.jpg", "%[interlace]"), "None") << "baseline, not progressive";
  }
}

TEST_F(ImageThumbnailTest, GreyStaysGreyAndAlphaIsDropped) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"grey.png", "gray", "Gray gray"},         {"grey16.png", "gray16be", "Gray gray"},
      {"grey-alpha.png", "ya8", "Gray gray"},    {"alpha.png", "rgba", "sRGB srgb"},
      {"deep.png", "rgb48be", "sRGB srgb"},      {"alpha.webp", "yuva420p", "sRGB srgb"},
  };
  for (const auto& [name, pixel_format, expected] : cases) {
    const auto thumb = make_image_thumbnail(pattern(name, 320, 240, pixel_format), 200, 75);
    ASSERT_TRUE(thumb) << name;
    EXPECT_EQ(identify_bytes(*thumb, "out.jpg", "%[colorspace] %[channels]"), expected) << name;
  }
}

/// `jpeg` with an EXIF block whose orientation tag asks for a quarter turn clockwise (6).
Bytes with_quarter_turn_tag(const Bytes& jpeg) {
  const Bytes exif = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,  // APP1, length 34
                      'M', 'M', 0x00, 0x2A, 0, 0, 0, 8,                   // big-endian TIFF, IFD at 8
                      0, 1,                                               // one entry
                      0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,           // Orientation = 6
                      0, 0, 0, 0};                                        // no next IFD
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST_F(ImageThumbnailTest, TheOrientationTagIsNotApplied) {
  make("ffmpeg -v error -y -f lavfi -i " + smooth_pattern("400x200") + " -frames:v 1 -pix_fmt yuvj420p " +
       path("upright.jpg").string());
  const Bytes tagged = with_quarter_turn_tag(read_file(path("upright.jpg")));
  ASSERT_EQ(identify_bytes(tagged, "tagged.jpg", "%w %h %[orientation]"), "400 200 RightTop")
      << "the fixture carries the tag";
  const auto thumb = make_image_thumbnail(tagged, 200, 75);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(identify_bytes(*thumb, "thumb.jpg", "%w %h %[orientation]"), "200 100 Undefined")
      << "stored orientation, and no metadata of the source";
  make("ffmpeg -v error -y -i " + path("upright.jpg").string() + " -vf scale=200:100:flags=area " +
       path("reference.png").string());
  EXPECT_GE(psnr(path("thumb.jpg"), path("reference.png")), 30.0) << "pixels in their stored order";
}

// Large JPEGs are decoded reduced (turbojpeg's DCT scaling) before the area scaling; the
// reduction must keep the picture's own size, its colour kind and its pixels, and pictures
// turbojpeg cannot give as RGB (CMYK) still come through libav.
TEST_F(ImageThumbnailTest, LargeJpegsAreReducedWithoutChangingTheThumbnail) {
  struct Case {
    std::string name, source_size, convert_options, thumb_size, colour;
  };
  // ImageMagick writes the JPEGs (ffmpeg's encoder writes grey as colour).
  const Case cases[] = {
      {"big.jpg", "4000x3000", "-sampling-factor 4:2:0", "200 150", "sRGB srgb"},
      {"odd.jpg", "4001x2999", "-sampling-factor 4:4:4", "200 150", "sRGB srgb"},
      {"grey.jpg", "4000x3000", "-colorspace Gray", "200 150", "Gray gray"},
  };
  for (const auto& c : cases) {
    make("ffmpeg -v error -y -f lavfi -i " + smooth_pattern(c.source_size) + " -frames:v 1 " +
         path("source.png").string() + " && convert " + path("source.png").string() + " " + c.convert_options + " " +
         path(c.name).string());
    const Bytes source = read_file(path(c.name));
    const auto image = DecodedImage::decode(source, 200);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(std::to_string(image->size().width) + "x" + std::to_string(image->size().height), c.source_size)
        << c.name << ": the picture's own size, not the reduced one";
    const auto thumb = make_image_thumbnail(source, 200, 90);
    ASSERT_TRUE(thumb) << c.name;
    EXPECT_EQ(identify_bytes(*thumb, "thumb.jpg", "%w %h"), c.thumb_size) << c.name;
    EXPECT_EQ(identify_bytes(*thumb, "thumb.jpg", "%[colorspace] %[channels]"), c.colour) << c.name;
    make("ffmpeg -v error -y -i " + path(c.name).string() + " -vf scale=200:150:flags=area " +
         path("reference.png").string());
    EXPECT_GE(psnr(path("thumb.jpg"), path("reference.png")), 30.0) << c.name;
  }
  make("convert -size 1600x1200 gradient:red-blue -colorspace CMYK " + path("cmyk.jpg").string());
  ASSERT_EQ(identify_bytes(read_file(path("cmyk.jpg")), "cmyk-check.jpg", "%[colorspace]"), "CMYK");
  const auto cmyk = make_image_thumbnail(read_file(path("cmyk.jpg")), 200, 75);
  ASSERT_TRUE(cmyk) << "a CMYK JPEG comes through libav";
  EXPECT_EQ(identify_bytes(*cmyk, "cmyk-thumb.jpg", "%w %h"), "200 150");
}

TEST_F(ImageThumbnailTest, WhatIsNotAWholePictureGivesNothing) {
  const Bytes png = pattern("whole.png", 320, 240);
  const Bytes jpeg = pattern("whole.jpg", 320, 240, "yuvj420p");
  Bytes noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  const std::pair<std::string, Bytes> cases[] = {
      {"empty", {}},
      {"noise", noise},
      {"half a PNG", Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"half a JPEG", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"a PNG signature alone", Bytes(png.begin(), png.begin() + 8)},
      {"text", to_bytes("<svg xmlns='http://www.w3.org/2000/svg'/>")},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(make_image_thumbnail(bytes, 200, 75)) << what;
}

// A few hundred kilobytes can declare a picture of gigabytes. The limit is 50 million pixels,
// read from the header before a pixel is decoded: 7000 × 7000 is made; 7072 × 7072 (a few
// thousand pixels over) and 11000 × 11000 (31 s and 1.25 GB to decode) are refused, whatever
// their depth. A JPEG in one scan is decoded reduced, a row of blocks at a time, and the limit
// holds for its reduced picture: a 108-megapixel photo is made, a progressive JPEG over the
// limit (it keeps its whole picture's coefficients) is refused. Under the limit, 8660 × 5771
// is made, though libav counts it 8704 pixels wide; 16 × 3000000, whose frame libav will not
// hold, is refused for its memory (ImageMagick does not read it either).
TEST_F(ImageThumbnailTest, APictureIsRefusedOverTheDecodingLimitsUnlessReducedItFitsThem) {
  using Kind = DecodeRefusal::Kind;
  const std::string flat_png = "python3 " + corvetail::support::test_data_dir() + "/thumbnails/flat_png.py ";
  const struct {
    std::string name, make;
    PictureSize size;
    std::string identified;       // ImageMagick's "%w %h %z %[interlace]", where it reads it
    std::optional<Kind> refused;  // none: made
    std::string thumb_size;
  } cases[] = {
      {"under.png", flat_png + "7000 7000 8 0", {7000, 7000}, "7000 7000 8 None", std::nullopt, "200 200"},
      {"just-over.png", flat_png + "7072 7072 8 0", {7072, 7072}, "7072 7072 8 None", Kind::kTooManyPixels, ""},
      {"rgb8.png", flat_png + "11000 11000 8 2", {11000, 11000}, "11000 11000 8 None", Kind::kTooManyPixels, ""},
      {"rgba16.png", flat_png + "11000 11000 16 6", {11000, 11000}, "11000 11000 16 None", Kind::kTooManyPixels, ""},
      {"phone.jpg", "ffmpeg -v error -y -f lavfi -i testsrc2=size=12000x9000 -frames:v 1 -q:v 3", {12000, 9000},
       "12000 9000 8 None", std::nullopt, "200 150"},
      {"progressive.jpg", "convert -limit memory 32MiB -limit map 64MiB -size 7100x7100 xc:gray50 -interlace JPEG",
       {7100, 7100}, "7100 7100 8 JPEG", Kind::kTooManyPixels, ""},
      {"just-under.png", flat_png + "8660 5771 8 2", {8660, 5771}, "8660 5771 8 None", std::nullopt, "200 133"},
      {"thin.png", flat_png + "16 3000000 8 2", {16, 3'000'000}, "", Kind::kTooMuchMemory, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.make + " " + path(c.name).string());
    if (!c.identified.empty()) {
      ASSERT_EQ(identify(path(c.name), "%w %h %z %[interlace]"), c.identified);
    }
    const Bytes bytes = read_file(path(c.name));
    const auto thumb = make_image_thumbnail(bytes, 200, 75);
    EXPECT_EQ(thumb.has_value(), !c.refused);
    if (thumb) {
      EXPECT_EQ(identify_bytes(*thumb, "out.jpg", "%w %h"), c.thumb_size);
    }
    if (c.refused) {
      const auto decoded = DecodedImage::decode(bytes, 200);
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind, *c.refused);
      EXPECT_EQ(decoded.error().size, c.size);
    }
  }
}

// The size each format's header declares is the size ImageMagick reads; bytes cut inside the
// header declare nothing.
TEST_F(ImageThumbnailTest, TheDeclaredSizeIsReadFromEachFormatsHeader) {
  const std::pair<std::string, std::string> cases[] = {
      {"p.png", ""}, {"p.jpg", "yuvj420p"}, {"p.gif", ""}, {"p.bmp", ""}, {"p.webp", ""},
  };
  for (const auto& [name, pixel_format] : cases) {
    const Bytes bytes = pattern(name, 321, 243, pixel_format);
    const auto size = declared_picture_size(bytes);
    ASSERT_TRUE(size) << name;
    EXPECT_EQ(std::to_string(size->width) + " " + std::to_string(size->height), identify(path(name), "%w %h")) << name;
    EXPECT_FALSE(declared_picture_size(ByteView(bytes).first(8))) << name;
  }
  make("ffmpeg -v error -y -f lavfi -i testsrc2=size=321x243 -frames:v 1 -c:v libwebp -lossless 1 " +
       path("l.webp").string());
  // ffmpeg's WebP encoder trims an odd size to even, so the lossless size is checked against
  // what ImageMagick reads from the file rather than against the size asked for.
  const auto lossless = declared_picture_size(read_file(path("l.webp")));
  ASSERT_TRUE(lossless) << "lossless WebP";
  EXPECT_EQ(std::to_string(lossless->width) + " " + std::to_string(lossless->height),
            identify(path("l.webp"), "%w %h"))
      << "lossless WebP";
  EXPECT_FALSE(exceeds_pixel_limit({7000, 7000}));
  EXPECT_TRUE(exceeds_pixel_limit({7072, 7072}));
  EXPECT_TRUE(exceeds_pixel_limit({0xFFFFFFFF, 0xFFFFFFFF}));
}

// A decoded picture keeps its place in the gate until it is dropped: two held, a third
// decoding waits.
TEST_F(ImageThumbnailTest, AThirdPictureWaitsUntilOneOfTwoDecodedIsDropped) {
  const Bytes picture = pattern("gate.png", 320, 240);
  auto decoded = DecodedImage::decode(picture);
  ASSERT_TRUE(decoded);
  std::optional<DecodedImage> first(std::move(*decoded));
  const auto second = DecodedImage::decode(picture);
  ASSERT_TRUE(second);
  DecodeGate& gate = picture_decode_gate();
  testing::expect_third_decoding_waits(
      gate, [&] { return make_image_thumbnail(picture, 200, 75); }, [&] { first.reset(); });
}

}  // namespace
}  // namespace corvetail::app
