#pragma once
// An account folder and a data-protection key of its own, both in a fresh temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/platform/atomic_file.hpp"
#include "core/platform/data_protection.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core::testing {

inline constexpr const char* kAbandonPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

class AccountFolderTest : public ::testing::Test {
 protected:
  corvetail::testing::TempFolder home;
  DataProtection protection{home / "user-keys"};
  std::filesystem::path folder = home / "account";

  Bytes file_bytes(const std::string& name) const { return read_small_file(folder / name, 1 << 20).value_or(Bytes{}); }

  void write_clear(const std::string& name, ByteView content) const {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }

  void write_sealed(const std::string& name, ByteView content) const {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(write_file_atomically(folder / name, *protection.protect(content)));
  }

  /// The content of a file sealed with this user's key; fails the test otherwise.
  Bytes sealed_content(const std::string& name) const {
    auto opened = protection.unprotect(file_bytes(name));
    EXPECT_TRUE(opened) << name << " is not sealed";
    return opened.value_or(Bytes{});
  }
};

}  // namespace corvetail::core::testing
