#pragma once
// Videos made by Debian's ffmpeg at test time, and its tools as independent readers of what we
// write. A machine without them fails these tests with the reason; it never skips them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "p2p/util/bytes.hpp"

namespace corvetail::core::testing {

/// Standard output of a command built only from the test's own constants and paths.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

inline bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// A fresh folder for one test's files, removed at its end.
class MediaFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe", "qt-faststart"}) {
      ASSERT_TRUE(run_quietly(std::string("command -v ") + tool))
          << tool << " is missing: install Debian's ffmpeg package (scripts/install-deps)";
    }
    char pattern[] = "/tmp/corvetail-media-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  /// A `seconds`-long H.264/AAC video with a keyframe each second, ffmpeg's default layout
  /// (moov behind the mdat) unless `extra` says otherwise.
  std::string make_video(const std::string& name, int seconds, const std::string& extra = "") {
    const std::string out = path(name);
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                "sine=frequency=440:sample_rate=48000 -t " +
                                std::to_string(seconds) +
                                " -c:v libx264 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -b:a 64k " +
                                extra + " " + out;
    EXPECT_TRUE(run_quietly(command)) << command;
    return out;
  }

  std::filesystem::path folder_;
};

}  // namespace corvetail::core::testing
