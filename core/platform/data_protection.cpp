/*
 * Seals and opens blobs with one 32-byte key per key folder. Both directions first obtain the key,
 * which is read from its file, or created there if absent, and then cached under a mutex for the
 * life of the object. Callers receive a copy of the key and wipe it after use, while the
 * destructor wipes the cached one. Opening tells a blob that does not fit this key apart from a
 * key that could not be obtained.
 */
#include "core/platform/data_protection.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

// Blob layout: magic, version, nonce, ciphertext with its tag. The header is authenticated.
constexpr std::array<std::uint8_t, 5> kBlobHeader = {'C', 'V', 'D', 'P', 0x01};
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// The key arrays are declared with a literal 32, so this ties them to the size the cipher expects.
static_assert(kKeySize == 32);

// Takes the reason from errno, so callers must have a meaningful errno in place.
std::string key_error(std::string_view what, const std::filesystem::path& path) {
  return "data protection key " + std::string(what) + " (" + path.string() + "): " + std::strerror(errno);
}

// An empty HOME counts as unset; the user database comes next, and the current folder is the last
// resort.
std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return ".";
}

// Only the last folder is made with mode 0700; missing parents get default permissions. An error
// in creating the parents is not checked here because mkdir then fails and reports it. A folder
// that already exists keeps its mode.
Result<void> ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(key_error("folder", folder));
  return {};
}

// Reads the key; an absent file is reported as nothing, a wrong-sized one as an error
// (never replaced: it may be the only way back to data sealed with it).
Result<std::optional<std::array<std::uint8_t, 32>>> read_key(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::array<std::uint8_t, 32>>{};
    return fail(key_error("unreadable", path));
  }
  std::array<std::uint8_t, 32> key{};
  struct stat info {};
  // The size must match exactly, so a truncated or extended key file is refused before any of it
  // is read.
  const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == kKeySize;
  const bool read_ok = sized && ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  // A key file that group or others can access is narrowed to its owner; the key is used even if
  // that fails.
  if (read_ok && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
  if (!read_ok) {
    sodium_memzero(key.data(), key.size());
    // A wrong size sets no errno of its own, so one is supplied for the message.
    errno = EINVAL;
    return fail(key_error("malformed", path));
  }
  return std::optional<std::array<std::uint8_t, 32>>{key};
}

// Publishes a new key so that two processes starting at once agree on one: the key is
// written whole to a private temporary file (O_EXCL) and then linked under its final name,
// which fails if another process got there first.
Result<void> create_key(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // mkstemp replaces the X characters in place, so the string afterwards holds the real name. The
  // file sits in the key folder because a hard link cannot cross file systems.
  std::string temp = (folder / ".data-protection.key.XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(key_error("cannot be created", path));
  std::array<std::uint8_t, 32> key{};
  randombytes_buf(key.data(), key.size());
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       ::fsync(fd) == 0;
  sodium_memzero(key.data(), key.size());
  ::close(fd);
  // EEXIST counts as success: another process has published its key, and the caller reads that one
  // instead of the key generated here.
  const bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  // Kept across unlink so that the error text names the original cause.
  const int saved_errno = errno;
  ::unlink(temp.c_str());
  errno = saved_errno;
  if (!linked) return fail(key_error("cannot be created", path));
  return {};
}

}  // namespace

DataProtection::DataProtection(std::filesystem::path key_folder) : key_folder_(std::move(key_folder)) {}

DataProtection::~DataProtection() {
  if (key_) sodium_memzero(key_->data(), key_->size());
}

std::filesystem::path DataProtection::default_key_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
    return std::filesystem::path(config) / "corvetail";
  }
  return home_folder() / ".config" / "corvetail";
}

// The static local is built once, on first use, even when several threads arrive together.
const DataProtection& DataProtection::for_current_user() {
  static const DataProtection instance(default_key_folder());
  return instance;
}

// The lock is held through the file work, so threads sharing this object load the key once.
// Failures are not cached, and a later call tries again.
Result<DataProtection::Key> DataProtection::key() const {
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  ensure_sodium();
  if (auto folder = ensure_private_folder(key_folder_); !folder) return tl::unexpected(folder.error());
  const auto path = key_folder_ / kKeyFileName;
  auto existing = read_key(path);
  if (!existing) return tl::unexpected(existing.error());
  if (!*existing) {
    if (auto created = create_key(key_folder_, path); !created) return tl::unexpected(created.error());
    // Read back from the file, not taken from create_key, since the key stored there may be
    // another process's.
    existing = read_key(path);
    if (!existing) return tl::unexpected(existing.error());
    if (!*existing) return fail("data protection key vanished after creation (" + path.string() + ")");
  }
  key_ = **existing;
  sodium_memzero(existing->value().data(), kKeySize);
  return *key_;
}

Result<Bytes> DataProtection::protect(ByteView content) const {
  auto key = this->key();
  if (!key) return tl::unexpected(key.error());
  // The fixed parts take 5 + 24 + 16 = 45 bytes, so 10 bytes of content give a blob of 55.
  Bytes blob(kBlobHeader.size() + kNonceSize + content.size() + kTagSize);
  std::copy(kBlobHeader.begin(), kBlobHeader.end(), blob.begin());
  std::uint8_t* nonce = blob.data() + kBlobHeader.size();
  randombytes_buf(nonce, kNonceSize);
  unsigned long long sealed_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceSize, &sealed_size, content.data(), content.size(),
                                             kBlobHeader.data(), kBlobHeader.size(), nullptr, nonce,
                                             key->data());
  sodium_memzero(key->data(), key->size());
  return blob;
}

tl::expected<Bytes, UnprotectError> DataProtection::unprotect(ByteView blob) const {
  using Kind = UnprotectError::Kind;
  const std::size_t overhead = kBlobHeader.size() + kNonceSize + kTagSize;
  // This check also keeps the size subtractions below from wrapping; a blob of exactly the
  // overhead opens to empty content.
  if (blob.size() < overhead || !std::equal(kBlobHeader.begin(), kBlobHeader.end(), blob.begin())) {
    return tl::unexpected(UnprotectError{Kind::NotSealedForThisUser, "not a protected blob"});
  }
  auto key = this->key();
  if (!key) return tl::unexpected(UnprotectError{Kind::KeyUnavailable, key.error().message});
  const std::uint8_t* nonce = blob.data() + kBlobHeader.size();
  const std::uint8_t* sealed = nonce + kNonceSize;
  // Still includes the tag: a 55-byte blob leaves 26 bytes here and 10 of content.
  const std::size_t sealed_size = blob.size() - kBlobHeader.size() - kNonceSize;
  Bytes content(sealed_size - kTagSize);
  unsigned long long opened_size = 0;
  const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(content.data(), &opened_size, nullptr, sealed,
                                                                sealed_size, kBlobHeader.data(),
                                                                kBlobHeader.size(), nonce, key->data());
  sodium_memzero(key->data(), key->size());
  // Authentication covers header and ciphertext, so a changed byte and a different key both end
  // here.
  if (opened != 0) {
    return tl::unexpected(UnprotectError{Kind::NotSealedForThisUser, "protected blob does not open with this user's key"});
  }
  return content;
}

}  // namespace corvetail::core
