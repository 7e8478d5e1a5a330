#pragma once
// Checking the vault against the Lethe nodes that should hold it: each vault id is asked of its
// holders (but those the census holds out), the census follows their answers (an id no longer
// held loses its pair at once; one said to be held gains its pair once the holder's claim
// stands its test, as the availability marks take it), the changes are told to the interface
// and stored in the background, and the vault's backup summary is the answer. A finished
// check stands for 600 s; checks run one at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/roles/holder_claims.hpp"
#include "app/commands/roles/holder_sweep.hpp"
#include "app/records/interface_events.hpp"
#include "app/records/lethe_records.hpp"
#include "app/roles/replication_pass.hpp"
#include "app/state/state.hpp"
#include "core/store/vault_media_lists.hpp"
#include "p2p/core/task.hpp"
#include "tl/expected.hpp"

namespace corvetail::app {

inline constexpr std::chrono::seconds kVaultVerifyStands{600};

/// The counts of the vault with `backed_up` from the census and the files `here_files` on this disk.
VaultBackupSummary vault_backup_summary(const core::VaultMediaCounts& counts, const ConfirmedCopies& census,
                                        std::int64_t here_files);

/// The sweep's handler for the check: a "not held" takes its pair out of the census and
/// appends the change; a "held" the census lacks goes to `claims`, to be tested (one it has
/// already changes nothing). A holder that misses its first batch is warned of and left out,
/// one that answered before is asked its next batch.
HolderSweepHandler vault_verify_handler(std::shared_ptr<ConfirmedCopies> census,
                                        std::shared_ptr<std::vector<roles::CensusChange>> changes,
                                        std::shared_ptr<std::vector<HolderClaim>> claims);

/// The check, on the open account's store and data folder, each claim put to `test` on the bytes
/// held here; fails with the store's text when the vault cannot be read.
p2p::Task<tl::expected<VaultBackupSummary, std::string>> verify_vault_backup_run(
    AppState state, core::SqliteStorePtr store, std::filesystem::path data_folder,
    std::shared_ptr<InterfaceEvents> events, roles::ClaimTest test);

}  // namespace corvetail::app
