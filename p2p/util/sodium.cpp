/*
 * Starts libsodium inside a function-local static, so concurrent first callers wait for a single
 * sodium_init.
 */
#include "p2p/util/sodium.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace corvetail {

void ensure_sodium() {
  static const bool ready = [] {
    // A return of 1 means the library was already started, which also counts as success.
    if (sodium_init() >= 0) return true;
    std::fputs("libsodium did not start: the system random source is unavailable\n", stderr);
    return false;
  }();
  if (!ready) std::abort();
}

}  // namespace corvetail
