/*
 * Examines the account folder and then the data root, and finishes, starts or puts off a split in
 * each. The order inside examine matters: a journal in its Committing phase is handled first,
 * leftovers are cleared next, and only then is the folder tested and split. Progress passes
 * between starts on disk, through the journal and the failure marker. Results are logged and not
 * returned, so start-up resolves the active account again afterwards.
 */
#include "app/startup/split_driver.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

#include "app/program/build_id.hpp"
#include "app/startup/split_failure_marker.hpp"
#include "core/account_split/account_folders.hpp"
#include "core/account_split/classify.hpp"
#include "core/account_split/split_commit.hpp"
#include "core/account_split/split_error.hpp"
#include "core/account_split/split_folder.hpp"
#include "core/account_split/split_journal.hpp"
#include "core/account_split/split_model.hpp"
#include "core/account_split/split_paths.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One second short of 24 hours and compared with <=: an age of 86399 still holds the split back,
// 86400 does not.
constexpr std::int64_t kMarkerHoldSeconds = 86'399;
constexpr std::uint64_t kMebibyte = 1'048'576;

// Two steps give [("a", 12), ("b", 3)]; no steps give [].
std::string steps_text(const core::SplitOutcome& outcome) {
  std::string text = "[";
  for (std::size_t i = 0; i < outcome.steps.size(); ++i) {
    text += (i == 0 ? "(\"" : ", (\"") + outcome.steps[i].first + "\", " + std::to_string(outcome.steps[i].second) + ")";
  }
  return text + "]";
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += (text.empty() ? "" : ", ") + piece;
  return text;
}

void log_success(const fs::path& folder, const core::SplitOutcome& outcome) {
  spdlog::info(
      "[CUENTAS] carpeta mezclada {} separada{} en {} ms ({}): {} cuentas, se queda {}; {}; ficheros {} enlazados y {} "
      "copiados ({} MB)",
      folder.string(), outcome.resumed ? " (terminando la del arranque anterior)" : "", outcome.elapsed_ms,
      steps_text(outcome), outcome.accounts.size(), core::short_tag(outcome.keeper), joined(outcome.pieces),
      outcome.linked, outcome.copied, outcome.copied_bytes / kMebibyte);
}

void log_failure(const fs::path& folder, const std::string& error) {
  spdlog::warn("[CUENTAS] la carpeta mezclada {} se queda como estaba: {}", folder.string(), error);
}

// An unreadable journal and an absent one both count as not committing.
bool is_committing(const Result<std::optional<core::SplitJournal>>& journal) {
  return journal && *journal && (*journal)->phase == core::SplitPhase::Committing;
}

class SplitPass {
 public:
  SplitPass(const fs::path& data_root, const SplitPassSettings& settings) : root_(data_root), settings_(settings) {}

  void examine(const fs::path& folder, bool is_active) {
    const auto started = Clock::now();
    auto journal = core::read_split_journal(folder);
    // Tested before the clean-up below, which would remove the work folder that a half-made commit
    // still needs.
    if (is_committing(journal)) {
      finish_commit(folder, **journal, started);
      return;
    }
    // A "Preparing" journal, an unreadable one or a work folder without one is abandoned.
    core::cleanup_split_workdir(folder);
    const auto database = core::folder_database(folder);
    auto others = core::list_other_accounts(database);
    // A failed result means the database could not be examined; a result holding nothing means the
    // folder is not mixed, and it is left without a log line.
    if (!others) return log_failure(folder, others.error().message);
    if (!*others) return;
    const auto media_root = core::folder_media_root(folder, database);
    std::error_code error;
    // Media outside the folder may lie on a volume that is not mounted now. No marker is written,
    // so the next start tries again. A media root inside the folder is not required to exist.
    if (!core::lies_within(media_root, folder) && !fs::is_directory(media_root, error)) {
      spdlog::info("[CUENTAS] {} sigue mezclada: su carpeta de media {} no está ahora", folder.string(),
                   media_root.string());
      return;
    }
    if (auto marker = read_failure_marker(folder); marker && held_back_by(*marker)) {
      spdlog::info("[CUENTAS] {} sigue mezclada; el último intento falló hace menos de 24 h: {}", folder.string(),
                   marker->error);
      return;
    }
    split(folder, is_active, started);
  }

 private:
  // Another build tries again at once. With the same build, a marker written at 1000 holds until
  // 87399. The signed subtraction makes a marker dated after the present clock negative, so it
  // holds too.
  bool held_back_by(const SplitFailureMarker& marker) const {
    if (marker.version != settings_.build_id) return false;
    const auto age = static_cast<std::int64_t>(settings_.unix_now()) - static_cast<std::int64_t>(marker.at);
    return age <= kMarkerHoldSeconds;
  }

  void finish_commit(const fs::path& folder, const core::SplitJournal& journal, Clock::time_point started) {
    // Only the switch of the active folder is repeated, from the journal; the accounts are not
    // split again. The time logged is that of this run.
    if (auto switched = core::switch_active_folder(root_, journal, *settings_.protection); !switched) {
      // The work folder stays: the next start applies the journal again.
      return log_failure(folder, switched.error().message);
    }
    core::cleanup_split_workdir(folder);
    auto outcome = core::outcome_from_journal(journal);
    outcome.resumed = true;
    outcome.elapsed_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    log_success(folder, outcome);
  }

  void split(const fs::path& folder, bool is_active, Clock::time_point started) {
    core::SplitRequest request{root_, folder, is_active, started, settings_.stop_at};
    auto outcome = core::split_mixed_account_data(request, *settings_.protection);
    if (outcome) {
      remove_failure_marker(folder);
      return log_success(folder, *outcome);
    }
    // A failure not worth a marker is only logged, and the next start is free to try again.
    if (outcome.error().worth_marker) {
      // The journal is read anew because the split may have reached Committing before it failed;
      // the work folder then stays for finish_commit. The marker written next does not block that,
      // as examine looks at the journal first.
      if (!is_committing(core::read_split_journal(folder))) core::cleanup_split_workdir(folder);
      write_failure_marker(folder, {settings_.build_id, settings_.unix_now(), outcome.error().message});
    }
    log_failure(folder, outcome.error().message);
  }

  // References, so a pass must not outlive the call that made it.
  const fs::path& root_;
  const SplitPassSettings& settings_;
};

}  // namespace

void split_driver(const fs::path& data_root, const fs::path& account_folder, const core::DataProtection& protection) {
  // The braces build settings that last until the inner call returns, as long as SplitPass refers
  // to them.
  split_driver(data_root, account_folder, {std::string(build_id()), [] { return static_cast<std::uint64_t>(core::store_now_seconds()); }, &protection, {}});
}

void split_driver(const fs::path& data_root, const fs::path& account_folder, const SplitPassSettings& settings) {
  SplitPass pass(data_root, settings);
  pass.examine(account_folder, true);
  // When both paths are one folder it has just been examined as the active one.
  if (!core::same_folder(account_folder, data_root)) pass.examine(data_root, false);
}

}  // namespace corvetail::app
