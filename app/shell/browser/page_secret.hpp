#pragma once
// The account's page secret: 32 random bytes kept in the account folder beside the page's port,
// sealed for this user (data_protection.hpp), the same across the person's own quits and starts.
// The page that takes a start (page_trust.hpp) learns its port's share of it (page_proofs.hpp) and
// keeps it in memory, sealing what it keeps in its storage under it: whatever their start, the
// pages of the person's browser open what an earlier one sealed, and nobody else does.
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
