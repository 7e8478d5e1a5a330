/*
 * Gives the codec tests their expected bytes by name, from a text file of name and hex value
 * pairs.
 */
#pragma once
// The known-answer lines of tests/data/media_codecs/vectors.txt (made by make_vectors.py there).
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "support/tree_paths.hpp"

namespace corvetail::core::testing {

inline const std::string& media_vector(const std::string& name) {
  // The lambda runs on the first call only, and the map lives until the program ends, so returned
  // references stay valid.
  static const std::map<std::string, std::string> lines = [] {
    std::ifstream file(support::test_data_dir() + "/media_codecs/vectors.txt");
    if (!file) throw std::runtime_error("missing tests/data/media_codecs/vectors.txt");
    std::map<std::string, std::string> read;
    std::string key, value;
    while (file >> key >> value) read[key] = value;
    return read;
  }();
  auto found = lines.find(name);
  if (found == lines.end()) throw std::runtime_error("no media vector " + name);
  return found->second;
}

}  // namespace corvetail::core::testing
