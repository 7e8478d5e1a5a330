#pragma once
// The account folders under the data root as the identity installation uses them: which
// identity a folder holds, where an identity's folder is, the name of a new one, the copies of
// an identity replaced in place, and which folder the next start opens ("active_account").
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/data_protection.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

inline constexpr const char* kAccountsFolder = "accounts";
inline constexpr const char* kAccountMarkerFile = "account_id";
inline constexpr const char* kActiveAccountFile = "active_account";

/// The identity a folder holds: its phrase's, else its key's, else the peer id in its
/// "account_id" marker; absent when none of them gives one.
std::optional<p2p::PeerId> folder_identity(const std::filesystem::path& folder, const core::DataProtection& protection);

/// The first of the data root and the folders inside "accounts" (in listing order) that holds
/// `peer`'s identity.
std::optional<std::filesystem::path> find_identity_folder(const std::filesystem::path& data_root,
                                                          const p2p::PeerId& peer,
                                                          const core::DataProtection& protection);

/// "accounts/" + the last 12 characters of the peer id text, with "-2", "-3", ... appended
/// while that name is taken. Nothing is created.
std::filesystem::path new_account_folder(const std::filesystem::path& data_root, std::string_view peer_text);

/// Copies "identity.mnemonic" and "identity.key" of the folder to "identity.prev-" + the last
/// 12 characters of `replaced_peer_text` + ".mnemonic" / ".key"; an existing copy is kept.
Result<void> back_up_replaced_identity(const std::filesystem::path& folder, std::string_view replaced_peer_text);

/// Copies the network start's node lists that `to` does not have yet; failures are ignored.
void copy_node_lists(const std::filesystem::path& from, const std::filesystem::path& to);

/// Makes `folder` the account the next start opens. Fails with "la carpeta de la cuenta no
/// está dentro de la base" for a folder outside the data root.
Result<void> set_active_account(const std::filesystem::path& data_root, const std::filesystem::path& folder);

/// True when both name the same folder, compared component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace corvetail::app
