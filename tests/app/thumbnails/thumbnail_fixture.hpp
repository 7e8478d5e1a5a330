#pragma once
// Pictures and videos made at test time by ffmpeg and ImageMagick, and those tools as readers
// of the thumbnails we write. A machine without them fails these tests with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/core/media/ffmpeg_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::testing {

using core::testing::read_file;
using core::testing::run_command;
using core::testing::run_quietly;
using core::testing::write_file;

class ThumbnailFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "identify", "convert"}) {
      ASSERT_TRUE(run_quietly(std::string("command -v ") + tool))
          << tool << " is missing: install Debian's ffmpeg and imagemagick packages (scripts/install-deps)";
    }
  }

  std::filesystem::path path(const std::string& name) const { return folder / name; }

  /// ffmpeg's moving test pattern, blurred so that a JPEG at quality 75 keeps it above 30 dB
  /// (its sharp coloured edges alone cost more than that), at `size` ("WxH").
  static std::string smooth_pattern(const std::string& size) {
    return "testsrc2=size=320x180:rate=25,gblur=sigma=3,scale=" + size;
  }

  /// Runs a command built from the test's own constants and paths; fails the test when it fails.
  void make(const std::string& command) { EXPECT_TRUE(run_quietly(command)) << command; }

  /// ImageMagick's reading of a picture's properties, e.g. "%w %h %Q".
  std::string identify(const std::filesystem::path& picture, const std::string& format) {
    return run_command("identify -format '" + format + "' " + picture.string() + " 2>&1");
  }

  /// Writes `bytes` to a file named `name` and reads it with `identify`.
  std::string identify_bytes(const Bytes& bytes, const std::string& name, const std::string& format) {
    write_file(path(name), bytes);
    return identify(path(name), format);
  }

  /// The PSNR in dB of two pictures of the same size, by ffmpeg's psnr filter (0 when it
  /// cannot tell).
  double psnr(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string out = run_command("ffmpeg -v info -nostats -i " + a.string() + " -i " + b.string() +
                                        " -lavfi '[0:v]format=rgb24[x];[1:v]format=rgb24[y];[x][y]psnr' -f null - 2>&1");
    const auto at = out.find("average:");
    if (at == std::string::npos) return 0;
    const std::string value = out.substr(at + 8, out.find(' ', at) - at - 8);
    return value == "inf" ? 1000.0 : std::stod(value);
  }

  corvetail::testing::TempFolder folder;
};

}  // namespace corvetail::app::testing
