#pragma once
// The journal of a split, "diario.json" in the work folder ".separando" of the folder being
// split. It is replaced whole through a flushed temporary file, so a crash leaves the old
// journal or the new one, never a torn one. Its phase says what a start must do:
// "Preparing" is abandoned with the work folder, "Committing" is applied again.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kSplitWorkFolder = ".separando";
inline constexpr const char* kSplitJournalFile = "diario.json";
inline constexpr const char* kSplitJournalTemp = "diario.json.tmp";

enum class SplitPhase { Preparing, Committing };

/// Where an account's identity comes from (declaration order matters: it is the ordinal).
enum class IdentitySource { Already, Folder, Previous, Waiting };

struct SplitMove {
  std::string account;  // lower-case hex of the peer id bytes
  std::string peer;     // base58 text
  std::filesystem::path staging;
  std::filesystem::path target;
  bool merge = false;
  IdentitySource identity = IdentitySource::Waiting;

  bool operator==(const SplitMove&) const = default;
};

struct SplitJournal {
  SplitPhase phase = SplitPhase::Preparing;
  std::string stamp;  // "%Y%m%d-%H%M%S", local time
  std::filesystem::path folder;
  std::string keeper_peer;
  IdentitySource keeper_identity = IdentitySource::Already;
  std::optional<std::string> in_use_peer;
  bool in_use_leaves = false;
  std::optional<std::filesystem::path> activate;
  std::vector<SplitMove> moves;

  bool operator==(const SplitJournal&) const = default;
};

/// Pretty-printed JSON, two spaces per level, no trailing line break.
Result<std::string> journal_text(const SplitJournal& journal);

/// Writes the journal of the split of `folder`; the work folder must exist.
Result<void> write_split_journal(const std::filesystem::path& folder, const SplitJournal& journal);

/// Nothing when there is no journal; "diario de la separación ilegible" when it does not parse.
Result<std::optional<SplitJournal>> read_split_journal(const std::filesystem::path& folder);

/// Removes the work folder; a failure is logged, not returned.
void cleanup_split_workdir(const std::filesystem::path& folder);

}  // namespace corvetail::core
