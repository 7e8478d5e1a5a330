/*
 * Tests writing a file by way of a temporary one and reading small files back under a size limit.
 * Each test works in its own temporary folder and checks both the content and what is left on
 * disk.
 */
#include "core/platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

using testing::TempFolder;

TEST(AtomicFile, ReplacesThroughAPrivateTemporaryFile) {
  TempFolder folder;
  const auto target = folder / "device.key";
  const auto temp = folder / "device.key.tmp";
  // A leftover temporary file from an interrupted write, readable by others.
  std::ofstream(temp) << "leftover";
  ::chmod(temp.c_str(), 0644);
  std::ofstream(target) << "old";

  ASSERT_TRUE(write_file_atomically(target, to_bytes("new content"), temp));
  EXPECT_EQ(read_small_file(target, 100), to_bytes("new content"));
  EXPECT_FALSE(std::filesystem::exists(temp));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The leftover was 0644, so the write must set the private mode itself and not inherit it from a
  // file already there.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(write_file_atomically(folder / "profile.bin", {}));
  // Empty content is a valid file: it reads back as empty bytes, which differs from a failed read.
  EXPECT_EQ(read_small_file(folder / "profile.bin", 100), Bytes{});
  EXPECT_FALSE(std::filesystem::exists(folder / "profile.bin.tmp"));
}

TEST(AtomicFile, WriteIntoMissingFolderFails) {
  TempFolder folder;
  auto written = write_file_atomically(folder / "missing" / "file", to_bytes("x"));
  ASSERT_FALSE(written);
  // The error must name the path, so that a failure can be traced to its folder.
  EXPECT_NE(written.error().message.find("missing"), std::string::npos);
}

TEST(AtomicFile, ReadRefusesWhatItCannotHoldOrFind) {
  TempFolder folder;
  std::ofstream(folder / "big") << std::string(101, 'x');
  std::ofstream(folder / "fits") << std::string(100, 'x');
  // The limit is inclusive: 101 bytes are refused and 100 are read in full.
  EXPECT_FALSE(read_small_file(folder / "big", 100));
  EXPECT_EQ(read_small_file(folder / "fits", 100)->size(), 100u);
  EXPECT_FALSE(read_small_file(folder / "absent", 100));
  EXPECT_FALSE(read_small_file(folder.path(), 100)) << "a folder is not a file";
  EXPECT_TRUE(file_metadata_readable(folder / "fits"));
  EXPECT_FALSE(file_metadata_readable(folder / "absent"));
}

}  // namespace
}  // namespace corvetail::core
