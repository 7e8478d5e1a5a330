/*
 * Tests sealing content under a key kept in a private file, and the reasons given when a blob does
 * not open. The key is made by the first protect call, and DataProtection objects on the same
 * folder share it through the disk, so tests use a new object to stand for a later process.
 * Refusals come in two kinds that must stay distinct: the blob was not sealed for this user, or
 * the key cannot be reached.
 */
#include "core/platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <latch>
#include <thread>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

using testing::TempFolder;

// Returns the permission bits alone. If stat fails, the test is marked as failed and the result is
// 0.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class DataProtectionTest : public ::testing::Test {
 protected:
  TempFolder home;
  // Neither folder level exists yet, so the first use has to create both. The members depend on
  // their order: each path is built from the one declared before it.
  std::filesystem::path key_folder = home / "config" / "corvetail";
  std::filesystem::path key_file = key_folder / DataProtection::kKeyFileName;
};

TEST_F(DataProtectionTest, SealsAndOpensWithAPrivateKeyMadeOnFirstUse) {
  DataProtection protection(key_folder);
  const Bytes content = to_bytes("secret phrase");
  auto blob = protection.protect(content);
  ASSERT_TRUE(blob) << blob.error().message;
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(key_folder), 0700u);
  EXPECT_EQ(std::filesystem::file_size(key_file), 32u);
  EXPECT_EQ(as_text(*blob).find("secret"), std::string_view::npos);
  EXPECT_EQ(protection.unprotect(*blob), content);

  auto second = protection.protect(content);
  EXPECT_NE(*second, *blob) << "every blob needs a fresh nonce";

  // A later process of the same user finds the same key.
  DataProtection later(key_folder);
  EXPECT_EQ(later.unprotect(*blob), content);
  // Sealed empty content opens as empty bytes, whereas an empty blob is refused in the next test.
  EXPECT_EQ(later.unprotect(*later.protect(Bytes{})), Bytes{});
}

TEST_F(DataProtectionTest, RefusesWhatItDidNotSeal) {
  DataProtection protection(key_folder);
  auto blob = *protection.protect(to_bytes("content"));
  // A different key folder plays the part of another user, who must not be able to open the blob.
  DataProtection other_user(home / "other");
  EXPECT_FALSE(other_user.unprotect(blob));

  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes flipped_body = blob;
  flipped_body.back() ^= 1;
  Bytes flipped_header = blob;
  // Byte 4 is the last of the five header bytes and holds the version, so this checks that the
  // header is verified along with the body.
  flipped_header[4] ^= 1;
  const std::vector<Case> cases = {
      {"clear text", to_bytes("abandon abandon")},
      {"empty", {}},
      {"header only", Bytes(blob.begin(), blob.begin() + 5)},
      {"truncated", Bytes(blob.begin(), blob.end() - 1)},
      {"altered body", flipped_body},
      {"altered version", flipped_header},
  };
  for (const auto& c : cases) {
    auto opened = protection.unprotect(c.bytes);
    ASSERT_FALSE(opened) << c.name;
    // Every case gives the same kind, whether the input was never sealed or was damaged
    // afterwards.
    EXPECT_EQ(opened.error().kind, UnprotectError::Kind::NotSealedForThisUser) << c.name;
  }
}

TEST_F(DataProtectionTest, UnreachableKeyIsNotMistakenForClearContent) {
  // The temporary object is gone after this statement, but its key file stays, so the blob is a
  // genuine one.
  auto blob = *DataProtection(key_folder).protect(to_bytes("content"));
  std::ofstream(home / "file") << "x";
  // The path leads through a regular file, so the key folder can neither exist nor be created.
  DataProtection unreachable(home / "file" / "corvetail");
  auto opened = unreachable.unprotect(blob);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, UnprotectError::Kind::KeyUnavailable);
  // Clear content needs no key to be recognised as such.
  auto clear = unreachable.unprotect(to_bytes("abandon"));
  ASSERT_FALSE(clear);
  // The content is recognised as unsealed before the key is looked for; otherwise this would
  // report KeyUnavailable too.
  EXPECT_EQ(clear.error().kind, UnprotectError::Kind::NotSealedForThisUser);
}

TEST_F(DataProtectionTest, MalformedKeyIsAnErrorAndIsKept) {
  std::filesystem::create_directories(key_folder);
  std::ofstream(key_file) << "short";
  DataProtection protection(key_folder);
  auto blob = protection.protect(to_bytes("x"));
  ASSERT_FALSE(blob);
  EXPECT_NE(blob.error().message.find("malformed"), std::string::npos);
  // The five bytes are still there. Replacing a damaged key with a new one would make everything
  // sealed under the old key impossible to open.
  EXPECT_EQ(std::filesystem::file_size(key_file), 5u);
}

TEST_F(DataProtectionTest, WidenedKeyModeIsNarrowedAgain) {
  { DataProtection(key_folder).protect(to_bytes("x")); }
  ::chmod(key_file.c_str(), 0644);
  // A new object has to load the key from disk again, and that is when the mode is put back to
  // 0600.
  ASSERT_TRUE(DataProtection(key_folder).protect(to_bytes("x")));
  EXPECT_EQ(mode_of(key_file), 0600u);
}

TEST_F(DataProtectionTest, ConcurrentFirstStartsAgreeOnOneKey) {
  constexpr int kStarts = 8;
  std::vector<std::unique_ptr<DataProtection>> starts;
  // Constructing the objects makes no key yet, so all eight still have that step ahead of them
  // when the threads run.
  for (int i = 0; i < kStarts; ++i) starts.push_back(std::make_unique<DataProtection>(key_folder));
  std::vector<Bytes> blobs(kStarts);
  std::latch ready(kStarts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarts; ++i) {
    threads.emplace_back([&, i] {
      // The latch holds each thread until all eight have arrived, which makes their first uses
      // overlap as closely as possible.
      ready.arrive_and_wait();
      // The vector already has its full size and each thread writes only its own slot, so no lock
      // is needed. A failed protect leaves an empty blob, which the check after the join reports.
      blobs[i] = starts[i]->protect(to_bytes("same user")).value_or(Bytes{});
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kStarts; ++i) {
    // Each object opens the blobs of all eight, which works only if they ended up with the same
    // key.
    for (int j = 0; j < kStarts; ++j) EXPECT_EQ(starts[j]->unprotect(blobs[i]), to_bytes("same user"));
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(key_folder)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary key file is left behind";
}

TEST(DataProtectionLocation, FollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the text behind the pointer; later the pointer is only
  // tested for null.
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-config", 1);
  EXPECT_EQ(DataProtection::default_key_folder(), std::filesystem::path("/tmp/xdg-config/corvetail"));
  ::setenv("XDG_CONFIG_HOME", "", 1);
  // An empty variable counts as unset, so the folder falls back to one under .config.
  EXPECT_EQ(DataProtection::default_key_folder().filename(), "corvetail");
  EXPECT_EQ(DataProtection::default_key_folder().parent_path().filename(), ".config");
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace corvetail::core
