#pragma once
// Several accounts on one machine: the data root holds "accounts" with one folder per account
// and "active_account" naming the folder in use. A root of an earlier version has neither and
// is itself the account folder. These operations are plain file-system work on paths; they
// keep no state and take no locks.
#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/data_protection.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kActiveAccountFile = "active_account";
inline constexpr const char* kAccountsFolder = "accounts";
inline constexpr const char* kAccountIdFile = "account_id";
inline constexpr const char* kNewAccountFolder = "_nueva";

struct ActiveAccount {
  std::filesystem::path folder;
  std::optional<std::string> note;  // for the log only
};

/// The folder start-up opens, and why when it is not the recorded one. Reads only; never fails.
ActiveAccount resolve_active_account(const std::filesystem::path& root);

/// "identity.mnemonic" or "identity.key" is a regular file in the folder.
bool has_identity_files(const std::filesystem::path& folder);

/// The peer id of the folder's stored identity: from its phrase, else from its key file.
std::optional<p2p::PeerId> identity_peer_of_folder(const std::filesystem::path& folder,
                                                   const DataProtection& protection = DataProtection::for_current_user());

/// The peer id in "account_id", only while the folder has no identity file.
std::optional<p2p::PeerId> account_id_from_file(const std::filesystem::path& folder);

/// The folder's identity, else its "account_id".
std::optional<p2p::PeerId> account_of_folder(const std::filesystem::path& folder,
                                             const DataProtection& protection = DataProtection::for_current_user());

/// root/accounts/<tail>, or <tail>-2, -3, … when the name is taken. Creates nothing.
std::filesystem::path account_folder_path(const std::filesystem::path& root, const p2p::PeerId& peer);

/// The first folder whose account is `peer`: the root, then the folders of root/accounts in
/// listing order, skipping `exclude`.
std::optional<std::filesystem::path> find_account_folder(const std::filesystem::path& root, const p2p::PeerId& peer,
                                                         const std::optional<std::filesystem::path>& exclude,
                                                         const DataProtection& protection = DataProtection::for_current_user());

/// Records `folder` (the root itself, or a folder inside it) as active, replacing the file in
/// one step. Fails with "la carpeta de la cuenta no está dentro de la base" for a folder outside.
Result<void> set_active_account(const std::filesystem::path& root, const std::filesystem::path& folder);

Result<void> write_account_id(const std::filesystem::path& folder, const p2p::PeerId& peer);

/// Deletes "account_id"; every error is ignored.
void remove_account_id(const std::filesystem::path& folder);

/// Keeps copies ("identity.prev-<tail>.mnemonic" / ".key") of identity files that belong to an
/// account other than `peer`, before another identity is installed in the folder.
Result<void> keep_previous_identity(const std::filesystem::path& folder, const p2p::PeerId& peer,
                                    const DataProtection& protection = DataProtection::for_current_user());

/// Paths compared component by component, after lexical normalisation.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace corvetail::core
