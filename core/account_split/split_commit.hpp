#pragma once
// Puts the prepared results of a split in place once its journal says "Committing": new
// account folders move out of the work folder, merged databases replace their folders'
// databases, the mixed folder's identity is settled for the account that stays, and its
// pruned database replaces the mixed one. Every step first looks whether an earlier run did it,
// so the whole operation may be repeated after a crash at any point and ends the same way.
#include <filesystem>

#include "core/account_split/split_journal.hpp"
#include "core/platform/data_protection.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kKeeperStaging = "se-queda";

/// Applies a "Committing" journal; the first error stops it, what was done before stays.
Result<void> switch_active_folder(const std::filesystem::path& data_root, const SplitJournal& journal,
                                  const DataProtection& protection = DataProtection::for_current_user());

}  // namespace corvetail::core
