#pragma once
// The account's name as the account state keeps it for all the user's devices, under
// "profile/name": read back cleaned (as other people's names are shown), and written only when
// the bytes change, as a new version of the record that the account-state sync carries to the
// other devices.
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

inline constexpr const char* kAccountNameKey = "profile/name";

/// The live "profile/name" through `clean_display_name`; absent when the key is absent or
/// deleted, its bytes are not UTF-8 or nothing is left after cleaning.
std::optional<std::string> read_account_name(core::SqliteStore& store);

/// Writes "profile/name" with `name`'s bytes unless the live value already holds them.
Result<void> put_account_name_if_changed(core::SqliteStore& store, std::string_view name);

}  // namespace corvetail::app
