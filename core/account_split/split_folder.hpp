#pragma once
// The split of one mixed folder: plan in a journal, prepare every result inside the work
// folder, check the copies lose no row, then commit. Until the "Committing" journal exists
// nothing outside the work folder has changed (merge targets aside, which only gain linked
// media files), so a failure or a crash before it is undone by removing the work folder;
// from it on, the commit is finished by the next start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/account_split/split_journal.hpp"
#include "core/platform/data_protection.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

struct SplitOutcome {
  std::filesystem::path folder;
  std::vector<std::string> accounts;
  std::string keeper;
  std::vector<std::string> pieces;
  std::vector<std::pair<std::string, std::uint64_t>> steps;
  std::uint64_t linked = 0;
  std::uint64_t copied = 0;
  std::uint64_t copied_bytes = 0;
  std::uint64_t elapsed_ms = 0;
  bool resumed = false;
};

struct SplitFailure {
  std::string message;
  /// False only when the database turned out not to be mixed: nothing failed, nothing to hold back.
  bool worth_marker = true;
};

struct SplitRequest {
  std::filesystem::path data_root;
  std::filesystem::path folder;
  bool is_active_folder = false;
  std::chrono::steady_clock::time_point started_at;
  /// Named points of the split ("diario", "clasificar", …, "cambiar"); answering true stops the
  /// split there as a power cut would, leaving everything on disk as it is. Empty in the program.
  std::function<bool(std::string_view point)> stop_at;
};

/// The database file of a data folder: "db/corvetail.db".
std::filesystem::path folder_database(const std::filesystem::path& folder);

/// The media root the folder's own database configures ("media:custom_path", else "media").
std::filesystem::path folder_media_root(const std::filesystem::path& folder, const std::filesystem::path& database);

/// The outcome of a commit finished from a journal (no steps, zero counts, not resumed).
SplitOutcome outcome_from_journal(const SplitJournal& journal);

tl::expected<SplitOutcome, SplitFailure> split_mixed_account_data(
    const SplitRequest& request, const DataProtection& protection = DataProtection::for_current_user());

}  // namespace corvetail::core
