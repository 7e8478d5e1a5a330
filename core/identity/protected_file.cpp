/*
 * Seals secrets through DataProtection before they reach the disk and opens them again on reading.
 * Bytes that do not open as sealed are handed back marked as clear, and the caller decides whether
 * to accept them and write them back.
 */
#include "core/identity/protected_file.hpp"

#include <sodium.h>

#include "core/platform/atomic_file.hpp"

namespace corvetail::core {
namespace {

// Phrases and key encodings are a few hundred bytes; anything this large is not one.
constexpr std::size_t kMaxSecretFileSize = 64 * 1024;

// The guard is there because data() of an empty buffer may be null.
void wipe(Bytes& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace

OpenedSecretFile::~OpenedSecretFile() { wipe(content); }

tl::expected<OpenedSecretFile, SecretReadError> read_secret_file(const DataProtection& protection,
                                                                 const std::filesystem::path& path) {
  auto raw = read_small_file(path, kMaxSecretFileSize);
  if (!raw) return tl::unexpected(SecretReadError{SecretReadError::Kind::Unreadable, raw.error().message});
  auto opened = protection.unprotect(*raw);
  if (opened) {
    wipe(*raw);
    return OpenedSecretFile(std::move(*opened), false);
  }
  // Kept apart from other failures because the bytes may be properly sealed. Returned as clear
  // content, they could be sealed a second time by the caller.
  if (opened.error().kind == UnprotectError::Kind::KeyUnavailable) {
    wipe(*raw);
    return tl::unexpected(SecretReadError{SecretReadError::Kind::KeyUnavailable, opened.error().message});
  }
  return OpenedSecretFile(std::move(*raw), true);
}

Result<void> write_secret_file(const DataProtection& protection, const std::filesystem::path& target,
                               ByteView content, const std::filesystem::path& temp) {
  // Sealing comes first, so when it fails `target` is not touched.
  auto sealed = protection.protect(content);
  if (!sealed) return tl::unexpected(sealed.error());
  return write_file_atomically(target, *sealed, temp);
}

Result<void> write_secret_file(const DataProtection& protection, const std::filesystem::path& target,
                               ByteView content) {
  std::filesystem::path temp = target;
  // Appends to the name without a separator: "identity.key" becomes "identity.key.tmp" in the same
  // folder.
  temp += ".tmp";
  return write_secret_file(protection, target, content, temp);
}

}  // namespace corvetail::core
