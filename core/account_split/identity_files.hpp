#pragma once
// The identity files of an account folder during a split: verified copies, the index of
// identity backups ("identity.prev-<tag>.mnemonic" / ".key"), restoring one, and setting the
// current files aside as backups named after the identity they hold.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/data_protection.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr std::array<const char*, 4> kIdentityFiles = {"identity.mnemonic", "identity.key", "device.key",
                                                              "profile.bin"};

struct IdentityBackup {
  std::optional<std::filesystem::path> mnemonic;
  std::optional<std::filesystem::path> key;
};

/// Account id → the backups found for it.
using IdentityBackupIndex = std::map<std::string, IdentityBackup>;

/// Copies through "<destination stem>.separando.tmp", then reads the destination back and
/// fails with "la copia de {} no es igual" when it differs.
Result<void> copy_file_verified(const std::filesystem::path& source, const std::filesystem::path& destination);

/// Copies each identity file that `from` has and `to` lacks.
Result<void> copy_identity_files(const std::filesystem::path& from, const std::filesystem::path& to);

IdentityBackupIndex index_identity_backups(const std::filesystem::path& folder,
                                           const DataProtection& protection = DataProtection::for_current_user());

/// Copies the backup back as the folder's identity files and makes a device key when none is there.
Result<void> restore_identity_backup(const IdentityBackup& backup, const std::filesystem::path& folder,
                                     const DataProtection& protection = DataProtection::for_current_user());

/// Renames the identity files to their backup names for `peer`; a backup name taken by equal
/// content makes the current file go, by other content the name gets ".2", ".3", ….
Result<void> set_aside_identity_files(const std::filesystem::path& folder, const p2p::PeerId& peer);

/// Fails with "cuenta ilegible {}".
Result<p2p::PeerId> parse_account_id(std::string_view text);

std::string account_id_of(const p2p::PeerId& peer);

}  // namespace corvetail::core
