#pragma once
// Installing the identity of a recovery phrase for the next start: in the open account folder
// or in an account folder of its own (identity_target.hpp). The running node keeps its key
// pair, store and folder; the phrase the interface shows becomes the installed identity's.
//
// The phrase has been checked (its peer id derived) before anything is written. In place, the
// replaced identity's files are copied aside first, and the new key and phrase are each written
// through a temporary file that is flushed and renamed; the phrase file decides which identity
// a folder holds, so an interrupted write leaves the old identity loadable.
#include <string>
#include <string_view>

#include "app/state/open_account.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

enum class InstallVariant { Restore, New };

inline constexpr const char* kSeedAcknowledgedKey = "identity:seed_acknowledged";

/// Whether the account of `store` is made: its recovery phrase acknowledged (the onboarding's
/// first step) or restored. A store that cannot tell counts as not made.
bool seed_acknowledged(core::SqliteStore& store);

/// The installed identity's peer id text, or the failing step's error text.
Result<std::string> install_identity(const AppState& state, const OpenAccount& open, std::string_view phrase,
                                     const p2p::PeerId& peer, InstallVariant variant);

/// The two ways, each for the folder it writes.
Result<std::string> install_in_place(const AppState& state, const OpenAccount& open, std::string_view phrase,
                                     const p2p::PeerId& new_peer, InstallVariant variant);
Result<std::string> install_into_account_folder(const AppState& state, const OpenAccount& open,
                                                std::string_view phrase, const p2p::PeerId& peer,
                                                InstallVariant variant,
                                                const std::optional<std::filesystem::path>& identity_folder);

inline constexpr const char* kRestoreStartNotNoted = "[RESTORE] no se pudo anotar el inicio de la restauración: ";
inline constexpr const char* kCreationNotNoted = "[RESTORE] no se pudieron quitar las marcas de restauración: ";

/// A restore starting now (with the account root seen so far), or the account created here.
Result<void> mark_restore_or_creation(core::SqliteStore& store, std::string_view account, InstallVariant variant,
                                      std::uint64_t root_seen);

/// Creates the folder's device key; a failure is only logged.
void ensure_device_key(const std::filesystem::path& folder, const core::DataProtection& protection);

}  // namespace corvetail::app
