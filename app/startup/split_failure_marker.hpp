#pragma once
// ".separando-fallo": what a failed split of a folder left behind, so the next starts do not
// try the same failing split again for a day unless the program changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvetail::app {

inline constexpr const char* kSplitFailureFile = ".separando-fallo";

struct SplitFailureMarker {
  std::string version;  // build id of the program that failed
  std::uint64_t at = 0;  // Unix seconds
  std::string error;

  bool operator==(const SplitFailureMarker&) const = default;
};

/// Compact JSON, fields in the order version, at, error.
std::string failure_marker_text(const SplitFailureMarker& marker);

/// Nothing when the file is missing or is not exactly one such object (white space aside).
std::optional<SplitFailureMarker> read_failure_marker(const std::filesystem::path& folder);

/// A plain write; its failure is ignored (a torn marker only fails to hold the split back).
void write_failure_marker(const std::filesystem::path& folder, const SplitFailureMarker& marker);

void remove_failure_marker(const std::filesystem::path& folder);

}  // namespace corvetail::app
