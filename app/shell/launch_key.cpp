/*
 * Draws a key with libsodium and returns it as hex text, or throws when the library cannot start.
 */
#include "app/shell/launch_key.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace corvetail::app {

std::string new_launch_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // sodium_bin2hex also writes a closing NUL: 32 bytes need 65 characters, and pop_back leaves 64.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

}  // namespace corvetail::app
