#pragma once
// The known-answer bytes of tests/data/store_wire/vectors.txt (made by make_vectors.sh beside
// it), and the address and credentials they are built from.
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "core/node/store_wire.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core::testing {

inline const std::string kAddr = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA_";

/// Credentials of the right shapes: key bytes 1, signature bytes 2, signed at 1,700,000,000.
inline store_wire::OwnerAuth owner() {
  store_wire::OwnerAuth auth;
  auth.pk.fill(1);
  auth.ts = 1'700'000'000;
  auth.sig.fill(2);
  return auth;
}

inline const Bytes& store_wire_vector(const std::string& name) {
  static const std::map<std::string, Bytes> vectors = [] {
    std::ifstream file(std::string(CORVETAIL_TEST_DATA) + "/store_wire/vectors.txt");
    if (!file) throw std::runtime_error("missing tests/data/store_wire/vectors.txt");
    std::map<std::string, Bytes> loaded;
    std::string name, hex;
    while (file >> name >> hex) loaded[name] = *hex_decode(hex);
    return loaded;
  }();
  auto found = vectors.find(name);
  if (found == vectors.end()) throw std::runtime_error("no store vector " + name);
  return found->second;
}

}  // namespace corvetail::core::testing
