#include "p2p/util/openssl_config.hpp"

#include <openssl/crypto.h>

#include <cstdio>

namespace corvetail {

void load_openssl_config() {
  static const bool loaded = [] {
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1) return true;
    // Without the system configuration OpenSSL still works with its built-in defaults.
    std::fputs("OpenSSL could not load its configuration; its built-in defaults apply\n", stderr);
    return false;
  }();
  (void)loaded;
}

}  // namespace corvetail
