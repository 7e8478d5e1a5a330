// The perceptual hash against answers computed outside the node (tests/data/phash: the same
// pixels decoded by Pillow and hashed step by step with numpy). The pictures are made here from
// the script's formula and written as PNG by ffmpeg, so they decode to exactly those pixels.
#include "app/content_filter/perceptual_hash.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/tree_paths.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using core::testing::read_file;
using core::testing::run_quietly;
using core::testing::write_file;

struct Vector {
  std::string name;
  std::string mode;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string hash;
};

std::vector<Vector> vectors() {
  std::ifstream in(support::test_data_dir() + "/phash/vectors.txt");
  std::vector<Vector> all;
  for (Vector v; in >> v.name >> v.mode >> v.width >> v.height >> v.hash;) all.push_back(v);
  return all;
}

std::uint32_t channels_of(const std::string& mode) { return mode == "L" ? 1 : mode == "RGB" ? 3 : 4; }

/// make_phash_vectors.py's `pixels`: a gradient per channel with noise from a 31-bit LCG.
Bytes formula_pixels(const Vector& v) {
  const std::uint32_t channels = channels_of(v.mode);
  std::uint64_t state = 12345;
  Bytes out;
  for (std::uint32_t y = 0; y < v.height; ++y) {
    for (std::uint32_t x = 0; x < v.width; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        state = (state * 1103515245 + 12345) % (std::uint64_t{1} << 31);
        const std::uint64_t noise = (state >> 16) & 255;
        out.push_back(static_cast<std::uint8_t>(
            c == 3 ? (x * 11 + y * 13) % 256 : (x * (3 + c) + y * (5 + 2 * c) + (noise >> 2)) % 256));
      }
    }
  }
  return out;
}

class PerceptualHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_quietly("command -v ffmpeg")) << "ffmpeg is missing: install Debian's ffmpeg (scripts/install-deps)";
  }

  /// The picture as a PNG file of ffmpeg's, with the given zlib effort (other bytes, same pixels).
  Bytes png(const Vector& v, int compression = 3) {
    const auto raw = folder / (v.name + ".raw");
    const auto out = folder / (v.name + "-" + std::to_string(compression) + ".png");
    write_file(raw, formula_pixels(v));
    const char* format = v.mode == "L" ? "gray" : v.mode == "RGB" ? "rgb24" : "rgba";
    const std::string command = "ffmpeg -y -v error -f rawvideo -pix_fmt " + std::string(format) + " -s " +
                                std::to_string(v.width) + "x" + std::to_string(v.height) + " -i " + raw.string() +
                                " -frames:v 1 -compression_level " + std::to_string(compression) + " " + out.string();
    EXPECT_TRUE(run_quietly(command)) << command;
    return read_file(out);
  }

  corvetail::testing::TempFolder folder;
};

TEST_F(PerceptualHashTest, MatchesTheOutsideAnswers) {
  const auto all = vectors();
  ASSERT_EQ(all.size(), 6u) << "tests/data/phash/vectors.txt is missing or short";
  for (const auto& v : all) EXPECT_EQ(perceptual_hash(png(v)), v.hash) << v.name;
}

TEST_F(PerceptualHashTest, OtherBytesOfTheSamePictureGiveTheSameHash) {
  const auto v = vectors().at(1);
  const Bytes quick = png(v, 0);
  const Bytes small = png(v, 9);
  ASSERT_NE(quick, small);
  EXPECT_EQ(perceptual_hash(quick), perceptual_hash(small));
}

TEST_F(PerceptualHashTest, BytesThatAreNoPictureHaveNoHash) {
  EXPECT_EQ(perceptual_hash({}), std::nullopt);
  const std::string text = "not a picture at all";
  EXPECT_EQ(perceptual_hash(as_bytes(text)), std::nullopt);
  Bytes cut = png(vectors().at(0));
  cut.resize(cut.size() / 2);
  EXPECT_EQ(perceptual_hash(cut), std::nullopt) << "a truncated PNG";
}

}  // namespace
}  // namespace corvetail::app
