#pragma once
// The outside reference of inbox keys and items: tests/inbox_crypto/reference.mjs (npm
// @noble/post-quantum and node:crypto). It needs Node.js and that folder's packages
// (scripts/install-deps installs them); without them the call throws and says so.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/tree_paths.hpp"

namespace corvetail::core::testing {

/// One answer per input, in order: `node <script> <command> <file of JSON lines>`.
inline std::vector<nlohmann::json> inbox_crypto_reference(const std::string& command,
                                                          const std::vector<nlohmann::json>& inputs,
                                                          const std::string& script = "reference.mjs") {
  const auto input = std::filesystem::temp_directory_path() /
                     ("inbox-crypto-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + ".jsonl");
  {
    std::ofstream out(input);
    for (const auto& value : inputs) out << value.dump() << '\n';
  }
  const std::string shell = "node '" + corvetail::support::inbox_crypto_tools_dir() + "/" + script + "' " + command +
                            " '" + input.string() + "' 2>&1";
  FILE* pipe = ::popen(shell.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start a shell for node");
  std::string output;
  char buffer[65536];
  while (const auto count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  const int status = ::pclose(pipe);
  std::filesystem::remove(input);
  if (status != 0) {
    throw std::runtime_error("node " + script + " " + command +
                             " failed (are Node.js and tests/inbox_crypto's packages installed? scripts/install-deps):\n" +
                             output);
  }
  std::vector<nlohmann::json> answers;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) answers.push_back(nlohmann::json::parse(line));
  }
  if (answers.size() != inputs.size()) throw std::runtime_error("node " + script + " " + command + " answered:\n" + output);
  return answers;
}

}  // namespace corvetail::core::testing
