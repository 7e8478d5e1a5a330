/*
 * Loads named hex vectors from the test data into one map and hands out references to its entries.
 */
#pragma once
// The known-answer bytes of tests/data/recon: vectors.txt (made by make_vectors.py) and
// envelopes.txt (made by make_envelope_vectors.sh with protoc).
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core::testing {

inline const Bytes& recon_vector(const std::string& name) {
  // Filled on the first call and kept until the program ends, so returned references stay valid.
  static const std::map<std::string, Bytes> vectors = [] {
    std::map<std::string, Bytes> loaded;
    for (const char* file_name : {"vectors.txt", "envelopes.txt"}) {
      std::ifstream file(support::test_data_dir() + "/recon/" + file_name);
      if (!file) throw std::runtime_error(std::string("missing tests/data/recon/") + file_name);
      // A name that occurs twice keeps its last value, and envelopes.txt is read second.
      std::string name, hex;
      while (file >> name >> hex) loaded[name] = *hex_decode(hex);
    }
    return loaded;
  }();
  auto found = vectors.find(name);
  if (found == vectors.end()) throw std::runtime_error("no recon vector " + name);
  return found->second;
}

}  // namespace corvetail::core::testing
