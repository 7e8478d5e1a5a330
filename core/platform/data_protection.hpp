#pragma once
// Protection of secrets at rest, bound to the current user: a per-user key kept outside
// every data folder (mode 0600) seals content with XChaCha20-Poly1305. Copying an account
// folder to another user or machine does not carry the key along.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Why a blob did not open: it was never sealed with this user's key (clear content, another
/// user's key, altered bytes), or the user's key itself cannot be read right now.
struct UnprotectError {
  enum class Kind { NotSealedForThisUser, KeyUnavailable };
  Kind kind;
  std::string message;
};

class DataProtection {
 public:
  static constexpr const char* kKeyFileName = "data-protection.key";

  /// Keeps its key in `key_folder`, creating folder and key on first use.
  explicit DataProtection(std::filesystem::path key_folder);
  ~DataProtection();
  DataProtection(const DataProtection&) = delete;
  DataProtection& operator=(const DataProtection&) = delete;

  /// $XDG_CONFIG_HOME/corvetail, else ~/.config/corvetail.
  static std::filesystem::path default_key_folder();
  /// The process-wide protection of the current user, keyed in default_key_folder().
  static const DataProtection& for_current_user();

  /// Seals `content`: a fresh blob each call, even for equal content.
  Result<Bytes> protect(ByteView content) const;
  /// The content of a blob sealed with this user's key.
  tl::expected<Bytes, UnprotectError> unprotect(ByteView blob) const;

  const std::filesystem::path& key_folder() const { return key_folder_; }

 private:
  using Key = std::array<std::uint8_t, 32>;
  Result<Key> key() const;

  std::filesystem::path key_folder_;
  mutable std::mutex mutex_;
  mutable std::optional<Key> key_;
};

}  // namespace corvetail::core
