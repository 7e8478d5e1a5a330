/*
 * Wipes through libsodium for the destructors of SecretBytes and Wiped.
 */
#include "core/crypto/secret_bytes.hpp"

#include <sodium.h>

namespace corvetail::core {

void secure_wipe(void* data, std::size_t size) { sodium_memzero(data, size); }

}  // namespace corvetail::core
