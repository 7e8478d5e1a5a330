#pragma once
// Reading and writing the account files that hold secrets ("identity.mnemonic",
// "identity.key", "device.key"): sealed with the user's data protection on disk, while
// files of earlier versions that hold the same content in the clear are still read.
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "core/platform/data_protection.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// A secret file's content, and whether it lay in the clear on disk (then the caller checks
/// the content and, when it is acceptable, writes it back sealed).
struct OpenedSecretFile {
  Bytes content;
  bool in_the_clear = false;

  OpenedSecretFile() = default;
  OpenedSecretFile(Bytes content_, bool in_the_clear_) : content(std::move(content_)), in_the_clear(in_the_clear_) {}
  OpenedSecretFile(OpenedSecretFile&&) = default;
  OpenedSecretFile& operator=(OpenedSecretFile&&) = default;
  ~OpenedSecretFile();
};

struct SecretReadError {
  enum class Kind { Unreadable, KeyUnavailable };
  Kind kind;
  std::string message;
};

/// Fails when the file cannot be read or its seal cannot be checked because the user's key
/// is unavailable (the file may be fine: it must not be mistaken for a broken one); bytes
/// that are not sealed for this user come back as clear content.
tl::expected<OpenedSecretFile, SecretReadError> read_secret_file(const DataProtection& protection,
                                                                 const std::filesystem::path& path);

/// Seals `content` and replaces `target` through `temp` (same folder).
Result<void> write_secret_file(const DataProtection& protection, const std::filesystem::path& target,
                               ByteView content, const std::filesystem::path& temp);

/// As above, through `target` with ".tmp" appended.
Result<void> write_secret_file(const DataProtection& protection, const std::filesystem::path& target,
                               ByteView content);

}  // namespace corvetail::core
