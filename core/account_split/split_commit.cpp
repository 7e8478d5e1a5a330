/*
 * Carries out a prepared split by renaming staged folders and databases into place, following the
 * journal. The journal's paths are checked first; then each move is applied, the active folder is
 * recorded, the mixed folder's identity is settled for the keeper, and the keeper's database is
 * swapped in last. Progress is read from the disk itself: a staged item that is gone counts as
 * already placed, which is what lets a repeated run continue. That depends on the steps keeping
 * their order and on the journal keeping the same stamp.
 */
#include "core/account_split/split_commit.hpp"

#include <system_error>

#include "core/account_split/account_folders.hpp"
#include "core/account_split/identity_files.hpp"
#include "core/account_split/split_error.hpp"
#include "core/account_split/split_model.hpp"
#include "core/account_split/split_paths.hpp"

namespace corvetail::core {
namespace {

// The link itself is examined, not what it points to, so a dangling symlink counts as present. A
// status that cannot be read counts as absent.
bool present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

Error cause_of(const std::error_code& error) { return Error{error.message()}; }

// The texts that `swap_database` puts before the system's error, one for each of its two renames.
struct DatabaseSwap {
  const char* set_aside_failed;  // nullptr: the rename's error is returned as it is
  const char* put_failed;
};

/// Moves `staged` to `old`, keeping `old` as `backup` first. Done already when `staged` is gone.
Result<void> swap_database(const std::filesystem::path& staged, const std::filesystem::path& old,
                           const std::filesystem::path& backup, const DatabaseSwap& texts) {
  if (!present(staged)) return {};
  std::error_code error;
  // After a stop between the two renames, `old` is missing and `backup` holds it; this block is
  // then skipped and the run goes on to place `staged`.
  if (present(old)) {
    // With `old` and `backup` both there, setting `old` aside would collide with a database kept
    // earlier, so the swap stops.
    if (present(backup)) return fail("ya existe " + backup.string());
    std::filesystem::rename(old, backup, error);
    if (error) {
      if (texts.set_aside_failed) return fail_with(texts.set_aside_failed, cause_of(error));
      return fail(old.string() + ": " + error.message());
    }
  }
  std::filesystem::rename(staged, old, error);
  if (error) {
    std::error_code ignored;
    // Puts the former database back so that the folder is not left without one. When nothing had
    // been set aside this rename fails too, and its error is dropped in favour of the first.
    std::filesystem::rename(backup, old, ignored);
    return fail_with(texts.put_failed, cause_of(error));
  }
  return {};
}

Result<void> apply_merge(const SplitJournal& journal, const SplitMove& move, const IdentityBackupIndex& backups,
                         const DataProtection& protection) {
  const auto swapped = swap_database(move.staging / "db", move.target / "db",
                                     move.target / ("db.antes-de-unir-" + journal.stamp),
                                     {nullptr, "no se pudo poner la base unida"});
  if (!swapped) return swapped;
  // Identity files already in the target are kept: the merge replaces its database, not its
  // identity.
  if (has_identity_files(move.target)) return {};
  if (move.identity == IdentitySource::Folder) {
    if (auto copied = copy_identity_files(journal.folder, move.target); !copied) return copied;
  } else if (move.identity == IdentitySource::Previous) {
    if (const auto backup = backups.find(move.account); backup != backups.end()) {
      if (auto restored = restore_identity_backup(backup->second, move.target, protection); !restored) return restored;
    }
  }
  // The recorded account id goes once real identity files are there. For a Waiting account, or
  // when no backup is found, no files arrive and the id stays.
  if (has_identity_files(move.target)) remove_account_id(move.target);
  return {};
}

Result<void> apply_new_folder(const SplitMove& move) {
  // Staging gone and target present means an earlier run did the rename; both gone is an error,
  // because there is nothing left to place.
  if (!present(move.staging)) {
    if (present(move.target)) return {};
    return fail("falta la carpeta preparada de " + short_tag(move.account));
  }
  if (present(move.target)) return fail("ya existe " + move.target.string());
  std::error_code error;
  // A rename does not create missing parent folders.
  std::filesystem::create_directories(move.target.parent_path(), error);
  if (error) return fail(move.target.parent_path().string() + ": " + error.message());
  std::filesystem::rename(move.staging, move.target, error);
  if (error) return fail_with("no se pudo poner en su sitio " + move.target.string(), cause_of(error));
  return {};
}

// The steps keep the folder attributable to the keeper: its account id is written before the
// leaving identity is set aside, and removed only when the folder's identity reads as the
// keeper's. Each step checks the folder's present state, so a repeat skips what is done.
Result<void> settle_keeper_identity(const SplitJournal& journal, const DataProtection& protection) {
  const auto& folder = journal.folder;
  auto keeper = p2p::PeerId::from_str(journal.keeper_peer);
  if (!keeper) return fail("keeper_peer ilegible " + journal.keeper_peer);
  if (journal.keeper_identity != IdentitySource::Already && identity_peer_of_folder(folder, protection) != *keeper) {
    if (auto written = write_account_id(folder, *keeper); !written) return written;
  }
  if (journal.in_use_leaves && journal.in_use_peer) {
    const auto leaving = p2p::PeerId::from_str(*journal.in_use_peer);
    // After a first run the folder no longer reads as the leaving account, so its files are not
    // set aside twice.
    if (leaving && identity_peer_of_folder(folder, protection) == *leaving) {
      if (auto aside = set_aside_identity_files(folder, *leaving); !aside) return aside;
    }
  }
  if (journal.keeper_identity == IdentitySource::Previous && !has_identity_files(folder)) {
    // Indexed again here, because the folder's identity files may have been set aside just above.
    const auto backups = index_identity_backups(folder, protection);
    if (const auto backup = backups.find(account_id_of(*keeper)); backup != backups.end()) {
      if (auto restored = restore_identity_backup(backup->second, folder, protection); !restored) return restored;
    }
  }
  if (identity_peer_of_folder(folder, protection) == *keeper) remove_account_id(folder);
  return {};
}

/// A journal is read back from disk: every folder it names must lie where a split puts things,
/// so a damaged or planted journal cannot move folders out of the data root.
Result<void> check_journal_paths(const std::filesystem::path& data_root, const SplitJournal& journal) {
  const auto work = journal.folder / kSplitWorkFolder;
  auto outside = [](const std::filesystem::path& path) {
    return fail("el diario nombra una carpeta fuera de la base: " + path.string());
  };
  if (!lies_within(journal.folder, data_root)) return outside(journal.folder);
  if (journal.activate && !lies_within(*journal.activate, data_root)) return outside(*journal.activate);
  for (const auto& move : journal.moves) {
    if (!relative_inside(move.staging, work)) return outside(move.staging);
    // The work folder lies inside the data root, so the first test alone would accept a target
    // within it.
    if (!lies_within(move.target, data_root) || lies_within(move.target, work)) return outside(move.target);
  }
  return {};
}

}  // namespace

Result<void> switch_active_folder(const std::filesystem::path& data_root, const SplitJournal& journal,
                                  const DataProtection& protection) {
  // All paths are checked before anything is renamed, so a bad last move also prevents the first.
  if (auto checked = check_journal_paths(data_root, journal); !checked) return checked;
  const auto backups = index_identity_backups(journal.folder, protection);
  // The moves must precede `settle_keeper_identity`: a merge may copy identity files out of the
  // mixed folder, and settling can set those files aside.
  for (const auto& move : journal.moves) {
    auto applied = move.merge ? apply_merge(journal, move, backups, protection) : apply_new_folder(move);
    if (!applied) return applied;
  }
  // Recorded once the moves are done, so the folder it names is already in place.
  if (journal.activate) {
    if (auto recorded = set_active_account(data_root, *journal.activate); !recorded) {
      return fail_with("no se pudo cambiar la carpeta activa", recorded.error());
    }
  }
  if (auto settled = settle_keeper_identity(journal, protection); !settled) return settled;
  const auto work = journal.folder / kSplitWorkFolder;
  // The mixed database stays in its folder until all other steps have succeeded, and is then kept
  // under a name bearing the journal's stamp.
  return swap_database(work / kKeeperStaging / "db", journal.folder / "db",
                       journal.folder / ("db.antes-de-separar-" + journal.stamp),
                       {"no se pudo apartar la base original", "no se pudo poner la base separada"});
}

}  // namespace corvetail::core
