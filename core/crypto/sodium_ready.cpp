#include "core/crypto/sodium_ready.hpp"

#include <sodium.h>

#include <cstdlib>

namespace corvetail::core {

void ensure_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) std::abort();  // no random source: nothing can be sealed safely
}

}  // namespace corvetail::core
