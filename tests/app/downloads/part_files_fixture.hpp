#pragma once
// Real ".part" files for the tests of partial downloads, and the outside tools (stat, dd, cmp)
// that check them without our code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "p2p/util/bytes.hpp"

namespace corvetail::app::downloads::testing {

/// The standard output of `command` run by the shell, and whether it exited with 0.
struct ShellResult {
  bool ok = false;
  std::string output;
};

inline ShellResult run_shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  while (auto read = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.output.append(buffer.data(), read);
  const int status = ::pclose(pipe);
  result.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

/// `stat -c '%s %b'`: the length and the 512-byte blocks the file holds; fails the test when
/// stat cannot run.
inline std::pair<std::uint64_t, std::uint64_t> stat_length_and_blocks(const std::filesystem::path& path) {
  auto stat = run_shell("stat -c '%s %b' " + quoted(path));
  EXPECT_TRUE(stat.ok) << "stat could not read " << path;
  std::uint64_t length = 0;
  std::uint64_t blocks = 0;
  std::sscanf(stat.output.c_str(), "%lu %lu", &length, &blocks);
  return {length, blocks};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// Bytes that differ at every offset from one run to the next (a fixed seed keeps failures
/// reproducible).
inline Bytes pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

}  // namespace corvetail::app::downloads::testing
