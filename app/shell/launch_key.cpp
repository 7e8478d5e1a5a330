#include "app/shell/launch_key.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace corvetail::app {

std::string new_launch_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

bool launch_key_matches(std::string_view expected, std::string_view offered) {
  if (expected.empty() || expected.size() != offered.size()) return false;
  return sodium_memcmp(expected.data(), offered.data(), expected.size()) == 0;
}

}  // namespace corvetail::app
