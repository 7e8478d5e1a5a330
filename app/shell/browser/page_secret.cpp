/*
 * Loads the account's sealed secret, or makes, seals and writes a new one when reading, unsealing
 * or the length check fails. A new secret is returned only after its write succeeded, so a caller
 * is not handed one that was never stored.
 */
#include "app/shell/browser/page_secret.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/platform/atomic_file.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kSealedMax = 256;

}  // namespace

std::optional<SecretBytes> account_page_secret(const std::filesystem::path& account_folder,
                                               const core::DataProtection& protection) {
  const auto path = account_folder / kPageSecretFile;
  if (auto sealed = core::read_small_file(path, kSealedMax)) {
    // The size must be exactly 32, since the copy below writes as many bytes as were opened into a
    // fixed array.
    if (auto opened = protection.unprotect(*sealed); opened && opened->size() == SecretBytes{}.size()) {
      SecretBytes secret{};
      std::copy(opened->begin(), opened->end(), secret.begin());
      // The opened buffer is a second plain copy of the secret, wiped once the array holds it.
      sodium_memzero(opened->data(), opened->size());
      return secret;
    }
    // Sealed for another user or damaged: a new secret replaces it, and what the pages sealed
    // under the old one no longer opens.
  }
  if (sodium_init() < 0) return std::nullopt;
  SecretBytes secret{};
  randombytes_buf(secret.data(), secret.size());
  auto sealed = protection.protect(ByteView(secret.data(), secret.size()));
  if (!sealed) {
    spdlog::warn("[VENTANA] no se pudo sellar el secreto de la página: {}", sealed.error().message);
    return std::nullopt;
  }
  if (auto written = core::write_file_atomically(path, *sealed); !written) {
    spdlog::warn("[VENTANA] no se pudo guardar el secreto de la página: {}", written.error().message);
    return std::nullopt;
  }
  return secret;
}

}  // namespace corvetail::app
