#pragma once
// The account's page secret: 32 random bytes kept in the account folder beside the page's port,
// sealed for this user (data_protection.hpp), the same across the person's own quits and starts.
// A page learns its port's share of it from a start that proved the launch key (page_proofs.hpp)
// and keeps it in memory, so that a later start, which holds the same secret and a new key, can
// prove it is this account's program and hand the page its new key; nobody else can.
#include <filesystem>
#include <optional>

#include "app/shell/browser/page_proofs.hpp"
#include "core/platform/data_protection.hpp"

namespace corvetail::app {

inline constexpr const char* kPageSecretFile = "page_secret";

/// The secret kept in `account_folder`, made and kept there first when none reads; nothing when
/// it can be neither read nor kept (logged: the page then meets only starts with its own key).
std::optional<SecretBytes> account_page_secret(const std::filesystem::path& account_folder,
                                               const core::DataProtection& protection);

}  // namespace corvetail::app
